#include "apps/desktop/updater/update_flow.hpp"

#include <chrono>

#include "apps/desktop/updater/update_state.hpp"
#include "shell/app.hpp"

namespace velmora::updater {

void check_for_update(shell::App&) {}

Status update_and_restart(shell::App&) { return fail("no update"); }

void update_loop(shell::App& app) {
  // A chain of delayed tasks rather than a sleeping worker, so the loop holds no thread.
  struct Loop {
    static void next(shell::App& app, int delay_seconds) {
      app.runtime().spawn_after(std::chrono::seconds(delay_seconds), [&app] {
        check_for_update(app);
        next(app, kCheckPeriodSeconds);
      });
    }
  };
  Loop::next(app, kFirstCheckDelaySeconds);
}

void run_tray_update(shell::App& app, bool update_known) {
  if (update_known) {
    (void)update_and_restart(app);
  } else {
    check_for_update(app);
  }
}

}  // namespace velmora::updater
