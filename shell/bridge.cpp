/*
 * Carries calls from a page to the program and builds the script that carries events back. A
 * message is parsed, checked for access, offered to the shell's own commands and then to the
 * program's handler, and each stage that ends the call answers it. The transport is wrapped before
 * anything else, so each message gets one answer whichever path it takes.
 */
#include "shell/bridge.hpp"

namespace velmora::shell {
namespace {

// The first answer wins and later ones are dropped; an invocation dropped without an answer
// rejects. Handlers may answer from any thread, so the check is atomic.
class FirstAnswer final : public Reply {
 public:
  // Takes ownership of the transport, which must not be null: even the destructor may call it.
  explicit FirstAnswer(std::unique_ptr<Reply> transport) : transport_(std::move(transport)) {}
  // Runs when the last holder of the reply lets go, for example a handler that returned without
  // answering or keeping the invocation.
  ~FirstAnswer() override {
    if (!answered_.exchange(true)) transport_->reject("command was not answered");
  }

  void resolve_json(std::string json_text) override {
    // exchange sets the flag and returns its old value in one step. If two threads answer
    // together, one sees false and sends, the other sees true and does nothing.
    if (!answered_.exchange(true)) transport_->resolve_json(std::move(json_text));
  }
  void resolve_bytes(std::vector<std::uint8_t> bytes) override {
    if (!answered_.exchange(true)) transport_->resolve_bytes(std::move(bytes));
  }
  void reject(std::string text) override {
    if (!answered_.exchange(true)) transport_->reject(std::move(text));
  }

 private:
  std::unique_ptr<Reply> transport_;
  std::atomic<bool> answered_{false};
};

// Success carries no value, so the page receives null.
void resolve_status(const Invocation& invocation, const Status& status) {
  status ? invocation.resolve(nlohmann::json(nullptr)) : invocation.reject(status.error());
}

}  // namespace

std::string to_json_text(const nlohmann::json& value) {
  // Compact output with UTF-8 kept as it is. The replace handler puts U+FFFD for invalid bytes,
  // where the default would throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string to_json_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void Invocation::resolve(const nlohmann::ordered_json& value) const { reply->resolve_json(to_json_text(value)); }
void Invocation::resolve(const nlohmann::json& value) const { reply->resolve_json(to_json_text(value)); }

// Event "tick" with payload {"n":1} ends in ("tick",{"n":1}); and the && skips the call in a page
// that has not defined the function. The payload is inserted as it stands, so it must already be
// JSON text.
std::string event_script(std::string_view event, std::string_view payload_json) {
  // Both pieces are JSON texts, so nothing from the payload can end the call early.
  // U+2028/U+2029 are valid in JSON strings and, since ES2019, in script source too.
  std::string script = "window.__velmora_dispatch__&&window.__velmora_dispatch__(";
  script += to_json_text(nlohmann::json(std::string(event)));
  script += ',';
  script += payload_json;
  script += ");";
  return script;
}

void Bridge::on_message(Window& window, std::string_view page_url, std::string_view message,
                        std::unique_ptr<Reply> transport) {
  // Shared, because the invocation holds it too while this function may still need it to reject.
  auto reply = std::make_shared<FirstAnswer>(std::move(transport));
  auto parsed = nlohmann::json::parse(message, nullptr, false);
  // The order matters: looking up a key with [] on a value that is not an object would throw.
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string()) {
    reply->reject("invalid command message");
    return;
  }
  // args starts as an empty object, so handlers get an object even when "args" is absent or null.
  Invocation invocation{window.label(), parsed["cmd"].get<std::string>(), nlohmann::json::object(), reply};
  if (auto it = parsed.find("args"); it != parsed.end() && !it->is_null()) {
    if (!it->is_object()) {
      reply->reject("invalid command message");
      return;
    }
    invocation.args = std::move(*it);
  }
  // Stands before both kinds of command, so a refusal stops the shell's own as well as the
  // program's.
  if (check_access_) {
    if (auto allowed = check_access_(invocation.command, invocation.window, page_url); !allowed) {
      reply->reject(allowed.error());
      return;
    }
  }
  if (run_shell_command(window, invocation)) return;
  if (handler_) {
    // The invocation is moved away, so the return must follow: the last line reads its command. A
    // handler may keep it and answer later.
    handler_(std::move(invocation));
    return;
  }
  reply->reject("Command " + invocation.command + " not found");
}

// The shell's own commands: events and the calling window.
bool Bridge::run_shell_command(Window& window, const Invocation& invocation) {
  const std::string& command = invocation.command;
  // Claims the whole prefix: an unknown "plugin:" command is rejected below and does not reach the
  // program's handler.
  if (!command.starts_with("plugin:")) return false;
  if (command == "plugin:event|listen") {
    // Only hands out a number; no listener is recorded here, so unlisten has nothing to remove.
    invocation.resolve(nlohmann::json(next_listener_++));
  } else if (command == "plugin:event|unlisten") {
    invocation.resolve(nlohmann::json(nullptr));
  } else if (command == "plugin:window|start_dragging") {
    resolve_status(invocation, window.start_dragging());
  } else if (command == "plugin:window|hide") {
    resolve_status(invocation, window.hide());
  } else if (command == "plugin:window|close") {
    // Answered before closing, while the page that waits for it is still there.
    invocation.resolve(nlohmann::json(nullptr));
    (void)window.close();
  } else {
    invocation.reject("Command " + command + " not found");
  }
  return true;
}

}  // namespace velmora::shell
