/*
 * Starts the program, sets it up inside the shell and winds it down on exit. run() registers the
 * callbacks, builds the configuration, then the shell, and enters the loop. setup_app loads the
 * settings first, because the hotkeys, the autostart, the tray and the choice to show the main
 * window follow from them. An error it returns ends the set-up at that step.
 */
#include "apps/desktop/lib/app.hpp"

#include <cstdlib>
#include <thread>

#include "apps/desktop/config/shell_context.hpp"
#include "apps/desktop/dictation/dictation.hpp"
#include "apps/desktop/insert/insert.hpp"
#include "apps/desktop/lib/apply.hpp"
#include "apps/desktop/lib/commands.hpp"
#include "apps/desktop/lib/hotkeys.hpp"
#include "apps/desktop/lib/windows.hpp"
#include "apps/desktop/settings/settings_store.hpp"
#include "apps/desktop/tray/tray.hpp"
#include "apps/desktop/updater/update_flow.hpp"
#include "apps/desktop/updater/update_state.hpp"
#include "shell/fatal.hpp"
#include "shell/feedback_shot.hpp"

namespace velmora::lib {
namespace {
constexpr std::string_view kLog = "mirel_lib";

log::Level log_level() {
#ifdef VELMORA_BENCH_HOOKS
  // Only the variable's presence counts: set to 0, it still turns debug logging on.
  if (std::getenv("VELMORA_DEBUG_LOG")) return log::Level::debug;
#endif
  return log::Level::info;
}
}

shell::AppBuilder app_builder(shell::AppCommandHandler commands) {
  shell::AppBuilder builder;
  builder.logging(log::Options{log_level()})
      .single_instance(&on_second_instance)
      .store()
      .updater()
      .process()
      .manage(std::make_shared<updater::Updates>())
      .opener()
      .autostart({})
      .global_hotkeys(&on_shortcut)
      .manage(std::make_shared<Hotkeys>())
      .manage(std::make_shared<shell::Shot>())
      .setup(&setup_app)
      .on_window_event(&on_window_event)
      .invoke_handler(std::move(commands));
  return builder;
}

void run() {
  shell::AppBuilder builder = app_builder(&invoke_handler);
  // Shared, because the icon check after the build still reads it once the shell context has been
  // made from it.
  auto context = std::make_shared<const config::AppContext>(
      config::build_context_on_config_thread(config::make_asset_provider()));

  auto app = builder.build(config::to_shell_context(context));
  if (!app) {
    // The use of app.value() below relies on this call not returning.
    shell::fatal("error while building mirel: " + app.error(), shell::FatalExit::panic);
  }
  config::warn_if_no_window_icon(*context);
  app.value()->run(&on_run_event);
}

Status setup_app(shell::App& app) {
  const settings::Settings loaded = settings::load_settings(settings_store_path(app));
  app.manage(std::make_shared<dictation::Dictation>(loaded));

  // A desktop that asks the user answers later; start-up goes on meanwhile.
  register_hotkeys(app, loaded, [](Status registered) {
    // A refused hotkey is only logged, so the tray and the windows still come up.
    if (!registered) log::warn(kLog, "{}", registered.error());
  });

  // Start-up only ever turns this on; a false setting leaves the desktop's entry as it is.
  if (loaded.launchAtLogin) set_launch_at_login(app, true);

  auto overlay = app.create_window(overlay_window_options());
  if (!overlay) return std::move(overlay).take_error();
  place_overlay(app, *overlay.value());

  auto tray = tray::build_tray_menu(app, loaded);
  if (!tray) return std::move(tray).take_error();
  // Registered so that a later settings change can find this tray and refresh its menu.
  app.manage(tray.value());

  const std::string icon = app.context().default_icon_png;
  if (icon.empty()) return fail("asset not found: icon");

  shell::TrayIconOptions options;
  options.id = "tray";
  options.icon_png = icon;
  options.tooltip = app.context().product_name;
  options.menu = tray.value()->menu;
  options.menu_on_left_click = true;
  // Holds `app` by reference, so the app must outlive the tray icon.
  options.on_menu = [&app](const std::string& id) { tray::on_tray_menu(app, id); };
  if (auto icon_made = app.create_tray_icon(std::move(options)); !icon_made) return std::move(icon_made).take_error();

  if (!loaded.onboarded) show_main_window(app);

  updater::update_loop(app);

  try {
    // Detached so that set-up does not wait for the model. The thread constructor throws
    // system_error when no thread can be started, and that ends the program.
    std::thread([&app] { dictation::preload_model(app); }).detach();
  } catch (const std::system_error&) {
    shell::fatal("failed to spawn thread", shell::FatalExit::abort);
  }
  return {};
}

void on_run_event(shell::App& app, shell::RunEvent event) {
  if (event != shell::RunEvent::exit) return;
  dictation::cancel_dictation(app);
  // A paste still waiting to put the user's clipboard back would lose it with the process.
  insert::restore_clipboard_at_quit();
}

// The second start's arguments and folder are ignored; it only brings up the main window.
void on_second_instance(shell::App& app, std::vector<std::string>, std::string) { show_main_window(app); }

}  // namespace velmora::lib
