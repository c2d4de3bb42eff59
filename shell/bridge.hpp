#pragma once
// The page bridge: commands from a window's page to the native side, and events back.
//
// Page side (the shim in the web page's bundle):
//  - Before any page script runs the shell defines `window.__velmora__ = { label }`, frozen,
//    with the label of the window the page runs in.
//  - A command is `window.webkit.messageHandlers.velmora.postMessage({cmd, args})`; the
//    promise resolves with a string holding the answer's JSON text, or with an array of byte
//    values for raw-byte answers (the only reply form that crosses whole), and rejects with
//    an Error whose message is the failure text.
//  - Events arrive as a call `window.__velmora_dispatch__(name, payload)` evaluated by the
//    shell, payload being the event's JSON value; the page subscribes with the shell command
//    "plugin:event|listen" {event} (answered with a listener id) and "plugin:event|unlisten".
//  - Every call is checked against the window's allow-list before anything runs; a refused
//    call rejects with the refusal text.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::shell {

// Answers one command. Thread-safe and single-shot: the first answer wins, later ones are
// dropped; an invocation dropped without an answer rejects with "command was not answered".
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

// The JSON text of a value, invalid UTF-8 replaced.
std::string to_json_text(const nlohmann::json& value);
std::string to_json_text(const nlohmann::ordered_json& value);

// The script that delivers one event to a page.
std::string event_script(std::string_view event, std::string_view payload_json);

}  // namespace velmora::shell
