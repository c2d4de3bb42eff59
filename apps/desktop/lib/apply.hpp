#pragma once
// New settings from the page or the tray: hotkeys, launch at login, the store, the live copy,
// the speech model, the tray and the "settings-changed" event, in that order. Each apply runs
// in its turn, after the ones before it have ended (a hotkey bind may wait for the desktop),
// and compares with the settings they left.
#include <filesystem>
#include <functional>

#include "apps/desktop/lib/hotkeys.hpp"
#include "apps/desktop/settings/settings.hpp"
#include "core/common/result.hpp"

namespace velmora::shell {
class App;
}

namespace velmora::lib {

// `done` gets the outcome on the main thread.
void apply_settings(shell::App& app, settings::Settings next, Done done);
// Applies what `change` makes of the settings in use when the apply's turn comes.
void apply_settings_change(shell::App& app, std::function<void(settings::Settings&)> change, Done done);
void set_launch_at_login(shell::App& app, bool enabled);
// The settings store file in the program's data folder.
std::filesystem::path settings_store_path(shell::App& app);

}  // namespace velmora::lib
