#include "apps/desktop/lib/apply.hpp"

#include <thread>

#include "apps/desktop/dictation/dictation.hpp"
#include "apps/desktop/lib/hotkeys.hpp"
#include "apps/desktop/settings/settings_json.hpp"
#include "apps/desktop/settings/settings_store.hpp"
#include "apps/desktop/tray/tray.hpp"
#include "shell/app.hpp"
#include "shell/autostart.hpp"

namespace velmora::lib {
namespace {
constexpr std::string_view kLog = "mirel_lib";

bool hotkeys_differ(const settings::Settings& a, const settings::Settings& b) {
  return a.hotkey != b.hotkey || a.toggleKey != b.toggleKey || a.flipKey != b.flipKey || a.feedbackKey != b.feedbackKey;
}
}  // namespace

std::filesystem::path settings_store_path(shell::App& app) { return settings::store_file_in(app.data_dir()); }

void set_launch_at_login(shell::App& app, bool enabled) {
  auto& service = app.autostart();
  auto status = enabled ? service.enable() : service.disable();
  if (!status) log::warn(kLog, "start at login ({}): {}", enabled ? "true" : "false", status.error());
}

Status apply_settings(shell::App& app, settings::Settings next) {
  next.words = settings::clean_word_list(next.words);
  const settings::Settings old = dictation::current_settings(app);

  if (hotkeys_differ(next, old)) {
    auto registered = register_hotkeys(app, next);
    if (!registered) {
      log::warn(kLog, "{}", registered.error());
      if (auto restored = register_hotkeys(app, old); !restored)
        log::warn(kLog, "restoring the old hotkey: {}", restored.error());
    }
    {
      auto& hotkeys = app.state<Hotkeys>();
      std::lock_guard lock(hotkeys.mutex);
      hotkeys.slots.paused = false;
    }
    if (!registered) return registered;
  }

  if (next.launchAtLogin != old.launchAtLogin) set_launch_at_login(app, next.launchAtLogin);

  if (auto saved = settings::store_settings(settings_store_path(app), next); !saved) return saved;

  dictation::replace_settings(app, next);

  if (next.model != old.model) std::thread([&app] { dictation::preload_model(app); }).detach();

  if (auto tray = app.states().try_get<tray::Tray>()) tray::refresh_tray_menu(*tray, next);

  app.emit_to_all("settings-changed", settings::to_ordered_json(next));
  return {};
}

}  // namespace velmora::lib
