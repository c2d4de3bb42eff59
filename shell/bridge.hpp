#pragma once
// The page bridge: commands from a window's page to the native side, and events back.
//
// Page side (the shim in the web page's bundle):
//  - Before any page script runs the shell defines `window.__velmora__ = { label }`, frozen,
//    with the label of the window the page runs in.
//  - A command is `window.webkit.messageHandlers.velmora.postMessage({cmd, args})`: `cmd` the
//    exact snake_case name, `args` one object of named arguments in camelCase (`{}` when the
//    command takes none). The promise settles once:
//      * a JSON answer resolves with a string holding the JSON text as the native side wrote
//        it: records keep their field order, free values have byte-sorted keys, and a command
//        with nothing to give answers "null". The shim JSON.parses it (WebKit reorders the
//        keys of object replies, so objects never cross as values);
//      * a raw-byte answer (`feedback_screenshot` only) resolves with an object
//        `{base64: "..."}`, the bytes in standard base64 ("" for zero bytes); the shim makes a
//        Uint8Array of it. (Array buffers and typed arrays made natively arrive empty, and an
//        array of numbers takes seconds for a screenshot; a text crosses in milliseconds.)
//      * a failure rejects with an Error whose message is the failure text unchanged: the
//        handler's own text ("unknown model", "clipboard: ...", a bare correction code),
//        "Command {name} not found", "command {name} missing required key {key}",
//        "invalid args `{key}` for command `{name}`: invalid type: ..., expected ...", or the
//        allow-list's refusal. The shim rejects its own promise with that text as a string.
//    At-once commands do their work on the main thread within the call; task commands
//    answer when their task ends, so answers may arrive in another order than the calls.
//  - Events arrive as a call `window.__velmora_dispatch__(name, payload)` evaluated by the
//    shell, payload being the event's JSON value; the page subscribes with the shell command
//    "plugin:event|listen" {event} (answered with a listener id) and "plugin:event|unlisten".
//    The program sends "settings-changed" (the settings record), "update-state" and
//    "model-download" to every window, and "overlay" to the window "overlay" only.
//  - Every call is checked against the window's allow-list before anything runs; a refused
//    call rejects with the refusal text.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/context.hpp"
#include "shell/window.hpp"

namespace velmora::shell {

// Answers one command. The reply a handler gets from the bridge is thread-safe and
// single-shot: the first answer wins, later ones are dropped; an invocation dropped without an
// answer rejects with "command was not answered".
class Reply {
 public:
  virtual ~Reply() = default;
  // `json_text` is the answer's JSON text as the handler wrote it (field order kept).
  virtual void resolve_json(std::string json_text) = 0;
  virtual void resolve_bytes(std::vector<std::uint8_t> bytes) = 0;
  virtual void reject(std::string text) = 0;
};

struct Invocation {
  std::string window;   // label of the calling window, known natively
  std::string command;  // the name as the page sent it
  nlohmann::json args;  // an object (empty when the page sent none)
  std::shared_ptr<Reply> reply;

  void resolve(const nlohmann::ordered_json& value) const;
  void resolve(const nlohmann::json& value) const;
  void reject(std::string text) const { reply->reject(std::move(text)); }
};

using CommandHandler = std::function<void(Invocation)>;
using AccessCheck = decltype(Context::check_access);

// The protocol side of the bridge; a backend only carries messages to it and answers back.
// Main thread only (the handler and the window's operations run in the call).
class Bridge {
 public:
  // Either may be empty: no check allows every call; no handler knows no command of its own.
  Bridge(AccessCheck check_access, CommandHandler handler)
      : check_access_(std::move(check_access)), handler_(std::move(handler)) {}

  // One command message of `window`'s page: `message` is its JSON text, `page_url` the
  // address the window shows. `transport` carries the answer back; it is called at most once,
  // from any thread, and the first answer of a handler is the one it gets.
  void on_message(Window& window, std::string_view page_url, std::string_view message,
                  std::unique_ptr<Reply> transport);

 private:
  bool run_shell_command(Window& window, const Invocation& invocation);

  AccessCheck check_access_;
  CommandHandler handler_;
  std::atomic<unsigned long long> next_listener_{1};
};

// The JSON text of a value, invalid UTF-8 replaced.
std::string to_json_text(const nlohmann::json& value);
std::string to_json_text(const nlohmann::ordered_json& value);

// The script that delivers one event to a page.
std::string event_script(std::string_view event, std::string_view payload_json);

}  // namespace velmora::shell
