#include "shell/linux/signals.hpp"

#include <signal.h>
#include <unistd.h>

#include <vector>

#include <glib-unix.h>

#include "shell/app.hpp"

namespace velmora::shell {
namespace {

std::vector<int>& handled() {
  static std::vector<int> signals;  // main thread only
  return signals;
}

// A quit that hangs (a clipboard manager that does not answer, say) must not outlast the user's
// second request: it ends the process where it stands, as the signal's default would.
void end_at_once(int signal) { ::_exit(128 + signal); }

}  // namespace

void quit_on_end_signals(App& app) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    // A signal ignored from the start stays ignored ("nohup velmora", a background job).
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    handled().push_back(signal);
    g_unix_signal_add(
        signal,
        +[](gpointer data) -> gboolean {
          // The first one runs the quit; from now on one of them ends the process at once,
          // wherever the quit waits (it may no longer run the main loop).
          struct sigaction now {};
          now.sa_handler = &end_at_once;
          sigemptyset(&now.sa_mask);
          for (int s : handled()) ::sigaction(s, &now, nullptr);
          static_cast<App*>(data)->exit(0);
          // Kept: removing the last source of a signal would put its default handling back.
          return G_SOURCE_CONTINUE;
        },
        &app);
  }
}

}  // namespace velmora::shell
