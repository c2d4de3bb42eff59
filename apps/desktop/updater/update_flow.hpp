#pragma once
// Checking for updates, installing one, and the background loop.
#include <chrono>
#include <functional>
#include <string>

#include "core/common/result.hpp"

namespace velmora::shell {
class App;
}

namespace velmora::updater {

inline constexpr int kFirstCheckDelaySeconds = 20;
inline constexpr int kCheckPeriodSeconds = 21600;

void check_for_update(shell::App& app);
// Installs the release the feed offers now and asks the shell to restart the program; a
// failure ("no update" or the update service's text) is logged and kept in the state.
Status update_and_restart(shell::App& app);
// Started once at set-up: the first check after 20 s, then one every 6 hours.
void update_loop(shell::App& app);
// The same loop with its own waits and check; a check that throws leaves the loop going.
void update_loop(shell::App& app, std::chrono::milliseconds first_delay, std::chrono::milliseconds period,
                 std::function<void(shell::App&)> check);
void run_tray_update(shell::App& app, bool update_known);

}  // namespace velmora::updater
