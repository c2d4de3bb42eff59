#pragma once
// The JSON answers of the small commands: languages, the last dictation, the term lists and
// the system description.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/desktop/dictation/dictation.hpp"
#include "core/terms/terms.hpp"

namespace velmora::lib {

// The speech languages offered to the user.
inline constexpr std::array<std::string_view, 45> LANGUAGE_CODES{
    "af", "ar", "bg", "bn", "ca", "cs", "da", "de", "el", "en", "es", "et", "fa", "fi", "fr",
    "he", "hi", "hr", "hu", "id", "it", "ja", "ko", "lt", "lv", "ms", "nl", "no", "pl", "pt",
    "ro", "ru", "sk", "sl", "sr", "sv", "sw", "ta", "th", "tl", "tr", "uk", "ur", "vi", "zh"};
nlohmann::json languages_json();

// null, or {"text", "at"} with `at` a plain integer.
nlohmann::ordered_json last_dictation_json(const std::optional<dictation::LastDictation>& last);

// One object per pack: {"id", "language", "terms": [{"aliases", "term"}]}, keys sorted.
nlohmann::json term_lists_json(const std::vector<terms::CompiledPack>& packs);

// "{os} ({architecture})" from the system's own names, lower-cased: "linux (x86_64)".
std::string system_info_text(std::string_view system_name, std::string_view machine);
std::string system_info();

}  // namespace velmora::lib
