// The program itself (its set-up and commands on the real shell), with standard input for what
// the page would do to the hotkeys: "apply NAME=TEXT ..." saves settings with those hotkey
// texts (hotkey, toggleKey, flipKey, feedbackKey; an empty TEXT clears one), "register"
// registers the hotkeys again as such a save does, and "pause" and "resume" are what the
// page's hotkey fields do. Prints "APPLIED", "REGISTERED", "PAUSED" and "RESUMED", or the
// failure text, once the program has the answer; "settings" prints the hold hotkey in use as
// "SETTINGS hotkey=TEXT" at once. An argument runs it under that identifier instead of the program's own.
#include <iostream>
#include <sstream>
#include <string>

#include <glib.h>

#include "apps/desktop/config/assets.hpp"
#include "apps/desktop/config/shell_context.hpp"
#include "apps/desktop/dictation/dictation.hpp"
#include "apps/desktop/lib/app.hpp"
#include "apps/desktop/lib/apply.hpp"
#include "apps/desktop/lib/commands.hpp"
#include "apps/desktop/lib/hotkeys.hpp"
#include "shell/app.hpp"
#include "tests/e2e/stdin_line.hpp"

using namespace velmora;

namespace {

void apply_hotkey_texts(shell::App& app, const std::string& assignments, lib::Done done) {
  settings::Settings next = dictation::current_settings(app);
  std::istringstream words(assignments);
  for (std::string word; words >> word;) {
    const auto eq = word.find('=');
    const std::string name = word.substr(0, eq);
    const std::string text = eq == std::string::npos ? "" : word.substr(eq + 1);
    if (name == "hotkey") next.hotkey = text;
    else if (name == "toggleKey") next.toggleKey = text;
    else if (name == "flipKey") next.flipKey = text;
    else if (name == "feedbackKey") next.feedbackKey = text;
  }
  lib::apply_settings(app, std::move(next), std::move(done));
}

gboolean on_line(GIOChannel* channel, GIOCondition, gpointer data) {
  auto& app = *static_cast<shell::App*>(data);
  auto read = velmora::e2e::read_stdin_line(channel);
  if (!read) return FALSE;
  const std::string& line = *read;
  // What the page is told, once the program has it (the desktop may answer a bind later).
  const auto say = [](std::string said) {
    return [said](Status done) { std::cout << (done ? said : "FAILED " + done.error()) << std::endl; };
  };
  if (line.starts_with("apply")) {
    apply_hotkey_texts(app, line.substr(5), say("APPLIED"));
  } else if (line == "register") {
    lib::register_hotkeys(app, dictation::current_settings(app), say("REGISTERED"));
  } else if (line == "pause" || line == "resume") {
    lib::pause_hotkeys(app, line == "pause", say(line == "pause" ? "PAUSED" : "RESUMED"));
  } else if (line == "settings") {
    // A page command that the main loop answers at once.
    std::cout << "SETTINGS hotkey=" << dictation::current_settings(app).hotkey << std::endl;
  }
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  auto context = std::make_shared<const config::AppContext>(
      config::build_context_on_config_thread(config::make_asset_provider()));
  shell::Context shell_context = config::to_shell_context(context);
  if (argc > 1) shell_context.identifier = argv[1];
  auto app = lib::app_builder(&lib::invoke_handler).build(std::move(shell_context));
  if (!app) {
    std::cerr << app.error() << std::endl;
    return 1;
  }
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, G_IO_IN, &on_line, app.value().get());
  app.value()->run(&lib::on_run_event);
}
