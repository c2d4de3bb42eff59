// The program's own set-up and hotkeys on the real shell, with standard input to re-register
// the hotkeys while the test holds keys: "register" (as a settings save with new hotkey texts
// does), "pause" and "resume" (as the page's hotkey fields do). Prints "REGISTERED",
// "PAUSED" and "RESUMED", or the failure text.
#include <iostream>
#include <string>

#include <glib.h>

#include "apps/desktop/config/assets.hpp"
#include "apps/desktop/config/shell_context.hpp"
#include "apps/desktop/dictation/dictation.hpp"
#include "apps/desktop/lib/app.hpp"
#include "apps/desktop/lib/commands.hpp"
#include "apps/desktop/lib/hotkeys.hpp"
#include "shell/app.hpp"
#include "tests/e2e/stdin_line.hpp"

using namespace velmora;

namespace {

gboolean on_line(GIOChannel* channel, GIOCondition, gpointer data) {
  auto& app = *static_cast<shell::App*>(data);
  auto read = velmora::e2e::read_stdin_line(channel);
  if (!read) return FALSE;
  const std::string& line = *read;
  Status done;
  std::string said;
  if (line == "register") {
    done = lib::register_hotkeys(app, dictation::current_settings(app));
    said = "REGISTERED";
  } else if (line == "pause" || line == "resume") {
    done = lib::pause_hotkeys(app, line == "pause");
    said = line == "pause" ? "PAUSED" : "RESUMED";
  } else {
    return TRUE;
  }
  std::cout << (done ? said : "FAILED " + done.error()) << std::endl;
  return TRUE;
}

}  // namespace

int main() {
  auto context = std::make_shared<const config::AppContext>(
      config::build_context_on_config_thread(config::make_asset_provider()));
  shell::Context shell_context = config::to_shell_context(context);
  shell_context.identifier = "dev.brannock.mirel.hotkeys";
  auto app = lib::app_builder(&lib::invoke_handler).build(std::move(shell_context));
  if (!app) {
    std::cerr << app.error() << std::endl;
    return 1;
  }
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, G_IO_IN, &on_line, app.value().get());
  app.value()->run(&lib::on_run_event);
}
