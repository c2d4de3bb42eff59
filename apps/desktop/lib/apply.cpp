/*
 * Carries a settings change through to the desktop, the disk and the running program, one change
 * at a time. A change edits a copy of the settings in use; changed hotkeys are bound first, and
 * the rest follows only if that works. The steps are chained through callbacks because a bind may
 * answer late, and the turn is held until the last one has run.
 */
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

namespace {

// Runs after a successful bind and after the old keys are tried again, but not when the hotkeys
// are unchanged.
void unpause(shell::App& app) {
  auto& hotkeys = app.state<Hotkeys>();
  std::lock_guard lock(hotkeys.mutex);
  hotkeys.slots.paused = false;
}

// Everything after the hotkeys.
Status apply_rest(shell::App& app, const settings::Settings& next, const settings::Settings& old) {
  if (next.launchAtLogin != old.launchAtLogin) set_launch_at_login(app, next.launchAtLogin);

  // Written before it goes live: if the write fails, the live copy, the tray and the pages keep
  // the old settings.
  if (auto saved = settings::store_settings(settings_store_path(app), next); !saved) return saved;

  dictation::replace_settings(app, next);

  if (next.model != old.model) std::thread([&app] { dictation::preload_model(app); }).detach();

  if (auto tray = app.states().try_get<tray::Tray>()) tray::refresh_tray_menu(*tray, next);

  app.emit_to_all("settings-changed", settings::to_ordered_json(next));
  return {};
}

// Inside its turn: `old` is what the applies before this one left.
void apply_now(shell::App& app, settings::Settings next, Done done) {
  next.words = settings::clean_word_list(next.words);
  const settings::Settings old = dictation::current_settings(app);
  // A change of the model alone, for example, skips the binding and is answered before this
  // function returns.
  if (!hotkeys_differ(next, old)) return done(apply_rest(app, next, old));
  register_hotkeys_now(app, next, [&app, next, old, done](Status registered) {
    if (registered) {
      unpause(app);
      return done(apply_rest(app, next, old));
    }
    log::warn(kLog, "{}", registered.error());
    // The caller gets the first failure even when the old keys come back; a failed restore is only
    // logged.
    register_hotkeys_now(app, old, [&app, registered, done](Status restored) {
      if (!restored) log::warn(kLog, "restoring the old hotkey: {}", restored.error());
      unpause(app);
      done(registered);
    });
  });
}

}  // namespace

void apply_settings_change(shell::App& app, std::function<void(settings::Settings&)> change, Done done) {
  settings_turns().run([&app, change = std::move(change), done = std::move(done)](Turns::Finished finished) {
    // Read inside the turn, not at the call: if one change sets the model and the next the launch
    // at login, the second starts from the first's result and both survive.
    settings::Settings next = dictation::current_settings(app);
    change(next);
    apply_now(app, std::move(next), [done, finished](Status status) {
      done(std::move(status));
      // Comes after done(), so the caller has its outcome before the turn is given up.
      finished();
    });
  });
}

void apply_settings(shell::App& app, settings::Settings next, Done done) {
  apply_settings_change(app, [next = std::move(next)](settings::Settings& in_use) { in_use = next; }, std::move(done));
}

}  // namespace velmora::lib
