#pragma once
// New settings from the page or the tray: hotkeys, launch at login, the store, the live copy,
// the speech model, the tray and the "settings-changed" event, in that order.
#include <filesystem>

#include "apps/desktop/settings/settings.hpp"
#include "core/common/result.hpp"

namespace velmora::shell {
class App;
}

namespace velmora::lib {

Status apply_settings(shell::App& app, settings::Settings next);
void set_launch_at_login(shell::App& app, bool enabled);
// The settings store file in the program's data folder.
std::filesystem::path settings_store_path(shell::App& app);

}  // namespace velmora::lib
