/*
 * Shapes small query answers and keeps no state; system_info alone asks the system, through uname,
 * and leaves the formatting to system_info_text.
 */
#include "apps/desktop/lib/command_answers.hpp"

#include <sys/utsname.h>

#include "core/unicode/unicode.hpp"

namespace velmora::lib {

nlohmann::json languages_json() {
  nlohmann::json out = nlohmann::json::array();
  for (auto code : LANGUAGE_CODES) out.push_back(code);
  return out;
}

// The ordered JSON type keeps insertion order, so "text" comes before "at"; the plain type would
// sort the keys.
nlohmann::ordered_json last_dictation_json(const std::optional<dictation::LastDictation>& last) {
  if (!last) return nullptr;
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["text"] = last->text;
  out["at"] = last->at;
  return out;
}

nlohmann::json term_lists_json(const std::vector<terms::CompiledPack>& packs) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& pack : packs) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& group : pack.groups) list.push_back({{"aliases", group.aliases}, {"term", group.term}});
    out.push_back({{"id", pack.name}, {"language", pack.is_language}, {"terms", std::move(list)}});
  }
  return out;
}

std::string system_info_text(std::string_view system_name, std::string_view machine) {
  return unicode::to_lower(system_name) + " (" + unicode::to_lower(machine) + ")";
}

std::string system_info() {
  utsname names{};
  // A failing uname still gives a text, "unknown (unknown)", so callers have no error to handle.
  if (uname(&names) != 0) return system_info_text("unknown", "unknown");
  return system_info_text(names.sysname, names.machine);
}

}  // namespace velmora::lib
