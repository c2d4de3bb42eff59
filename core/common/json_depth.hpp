#pragma once
// Parsing JSON from outside the program with a limit on its nesting. The parser itself does
// not recurse, but copying, writing out and freeing a value does, once per level.
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora {

// The value of `text`, or a discarded value when it is not JSON or when an object or array
// lies deeper than `max_depth` levels (the outermost container is level 1).
inline nlohmann::json parse_json_with_depth_limit(std::string_view text, int max_depth) {
  bool too_deep = false;
  nlohmann::json::parser_callback_t limit_depth = [&too_deep, max_depth](int depth, nlohmann::json::parse_event_t event,
                                                                        nlohmann::json&) {
    // `depth` counts the containers around this one.
    if ((event == nlohmann::json::parse_event_t::object_start || event == nlohmann::json::parse_event_t::array_start) &&
        depth >= max_depth) {
      too_deep = true;
      return false;  // drop it: nothing of it is kept while the rest is read
    }
    return true;
  };
  auto parsed = nlohmann::json::parse(text, limit_depth, /*allow_exceptions=*/false);
  if (too_deep) return nlohmann::json(nlohmann::json::value_t::discarded);
  return parsed;
}

}  // namespace velmora
