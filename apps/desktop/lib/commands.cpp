#include "apps/desktop/lib/commands.hpp"

#include <functional>
#include <map>

#include "apps/desktop/dictation/dictation.hpp"
#include "apps/desktop/feedback/feedback_post.hpp"
#include "apps/desktop/feedback/feedback_window.hpp"
#include "apps/desktop/feedback/screenshot.hpp"
#include "apps/desktop/lib/apply.hpp"
#include "apps/desktop/lib/hotkeys.hpp"
#include "apps/desktop/lib/windows.hpp"
#include "apps/desktop/settings/settings_json.hpp"
#include "apps/desktop/updater/update_flow.hpp"
#include "apps/desktop/updater/update_state.hpp"
#include "shell/app.hpp"
#include "shell/feedback_shot.hpp"

namespace velmora::lib {
namespace {

using Handler = std::function<void(shell::App&, const shell::Invocation&)>;

// The argument `key` of a command, or the shell's refusal when it is missing.
const nlohmann::json* required(const shell::Invocation& call, const char* key) {
  auto it = call.args.find(key);
  if (it == call.args.end() || it->is_null()) {
    call.reject("command " + call.command + " missing required key " + key);
    return nullptr;
  }
  return &*it;
}

void invalid_argument(const shell::Invocation& call, const char* key, const std::string& message) {
  call.reject("invalid args `" + std::string(key) + "` for command `" + call.command + "`: " + message);
}

// A required text argument, or the refusal when it is missing or not a text.
const std::string* required_text(const shell::Invocation& call, const char* key) {
  const auto* arg = required(call, key);
  if (!arg) return nullptr;
  if (!arg->is_string()) {
    invalid_argument(call, key, "invalid type: expected a string");
    return nullptr;
  }
  return arg->get_ptr<const std::string*>();
}

const std::map<std::string, Handler, std::less<>>& handlers() {
  static const std::map<std::string, Handler, std::less<>> table = {
      {"get_settings",
       [](shell::App& app, const shell::Invocation& call) {
         call.resolve(settings::to_ordered_json(dictation::current_settings(app)));
       }},
      {"save_settings",
       [](shell::App& app, const shell::Invocation& call) {
         const auto* arg = required(call, "settings");
         if (!arg) return;
         auto next = settings::read_settings_argument(*arg);
         if (!next) return invalid_argument(call, "settings", next.error());
         auto applied = apply_settings(app, std::move(next.value()));
         applied ? call.resolve(nlohmann::json(nullptr)) : call.reject(applied.error());
       }},
      {"pause_hotkeys",
       [](shell::App& app, const shell::Invocation& call) {
         const auto* arg = required(call, "paused");
         if (!arg) return;
         if (!arg->is_boolean()) return invalid_argument(call, "paused", "invalid type: expected a boolean");
         auto status = pause_hotkeys(app, arg->get<bool>());
         status ? call.resolve(nlohmann::json(nullptr)) : call.reject(status.error());
       }},
      {"overlay_reset",
       [](shell::App& app, const shell::Invocation& call) {
         overlay_reset(app);
         call.resolve(nlohmann::json(nullptr));
       }},
      {"update_state",
       [](shell::App& app, const shell::Invocation& call) {
         call.resolve(updater::to_json(updater::current_update_state(app)));
       }},
      {"check_update",
       [](shell::App& app, const shell::Invocation& call) {
         app.runtime().spawn([&app, call] {
           updater::check_for_update(app);
           call.resolve(updater::to_json(updater::current_update_state(app)));
         });
       }},
      {"install_update",
       [](shell::App& app, const shell::Invocation& call) {
         app.runtime().spawn([&app, call] {
           auto installed = updater::update_and_restart(app);
           if (!installed) return call.reject(installed.error());
           // The program is restarting: the page gets no answer, not even "not answered".
           static Guarded<std::vector<shell::Invocation>> restarting;
           restarting.with([&](std::vector<shell::Invocation>& calls) { calls.push_back(call); });
         });
       }},
      {"feedback_open",
       [](shell::App& app, const shell::Invocation& call) {
         feedback::open_feedback_window(app);
         call.resolve(nlohmann::json(nullptr));
       }},
      {"feedback_screenshot",
       [](shell::App& app, const shell::Invocation& call) {
         call.reply->resolve_bytes(feedback::take_screenshot(app.state<shell::Shot>()));
       }},
      {"feedback_post",
       [](shell::App& app, const shell::Invocation& call) {
         const auto* endpoint = required_text(call, "endpoint");
         if (!endpoint) return;
         const auto* api_key = required_text(call, "apiKey");
         if (!api_key) return;
         const auto* body = required_text(call, "body");
         if (!body) return;
         app.runtime().spawn([call, endpoint = *endpoint, api_key = *api_key, body = *body] {
           auto answer = feedback::post_feedback(endpoint, api_key, body);
           answer ? call.resolve(nlohmann::json(answer.value())) : call.reject(answer.error());
         });
       }},
  };
  return table;
}

}  // namespace

void invoke_handler(shell::App& app, shell::Invocation invocation) {
  const auto& table = handlers();
  auto it = table.find(invocation.command);
  if (it == table.end()) {
    invocation.reject("Command " + invocation.command + " not found");
    return;
  }
  it->second(app, invocation);
}

}  // namespace velmora::lib
