#include "shell/linux/signals.hpp"

#include <signal.h>

#include <glib-unix.h>

#include "shell/app.hpp"

namespace velmora::shell {

void quit_on_end_signals(App& app) {
  static bool quitting = false;  // main thread only
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    // A signal ignored from the start stays ignored ("nohup velmora", a background job).
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    g_unix_signal_add(
        signal,
        +[](gpointer data) -> gboolean {
          // A second signal while the quit runs changes nothing.
          if (!quitting) {
            quitting = true;
            static_cast<App*>(data)->exit(0);
          }
          return G_SOURCE_CONTINUE;
        },
        &app);
  }
}

}  // namespace velmora::shell
