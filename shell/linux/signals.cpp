#include "shell/linux/signals.hpp"

#include <csignal>

#include <glib-unix.h>

#include "shell/app.hpp"

namespace velmora::shell {

void quit_on_end_signals(App& app) {
  static bool quitting = false;  // main thread only
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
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
