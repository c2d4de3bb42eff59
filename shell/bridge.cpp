#include "shell/bridge.hpp"

namespace velmora::shell {

std::string to_json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string to_json_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void Invocation::resolve(const nlohmann::ordered_json& value) const { reply->resolve_json(to_json_text(value)); }
void Invocation::resolve(const nlohmann::json& value) const { reply->resolve_json(to_json_text(value)); }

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

}  // namespace velmora::shell
