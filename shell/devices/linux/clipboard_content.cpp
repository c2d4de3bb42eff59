/*
 * Decides by type name and size which clipboard formats a save keeps. SaveBudget limits bytes
 * while reads run; keep_within then trims the finished reads, because text and images pass take()
 * without counting towards the total.
 */
#include "shell/devices/linux/clipboard_content.hpp"

#include <array>

namespace velmora::devices {

bool kept_first(std::string_view type) {
  static constexpr std::array<std::string_view, 5> kTextTargets = {"UTF8_STRING", "STRING", "TEXT", "COMPOUND_TEXT",
                                                                   "text/plain"};
  for (auto text : kTextTargets)
    if (type == text) return true;
  // The semicolon admits parameters, as in "text/plain;charset=utf-8"; "text/html" stays among the
  // others.
  return type.starts_with("text/plain;") || type.starts_with("image/");
}

bool about_the_selection(std::string_view type) {
  static constexpr std::array<std::string_view, 7> kMeta = {"TARGETS",      "MULTIPLE",         "TIMESTAMP",      "SAVE_TARGETS",
                                                            "DELETE",       "INSERT_SELECTION", "INSERT_PROPERTY"};
  for (auto meta : kMeta)
    if (type == meta) return true;
  return false;
}

bool SaveBudget::take(std::string_view type, std::size_t held, std::size_t more) {
  // Checking `more` first keeps the subtraction from wrapping: at a 32 MiB limit, 30 held plus 3
  // more fails as 30 > 29.
  if (more > bounds_.type_bytes || held > bounds_.type_bytes - more) return false;
  if (kept_first(type)) return true;
  if (more > bounds_.total_bytes || others_ > bounds_.total_bytes - more) return false;
  others_ += more;
  return true;
}

ClipboardContent keep_within(std::vector<std::optional<ClipboardFormat>> read, std::size_t total_bytes) {
  std::vector<bool> kept(read.size(), false);
  std::size_t total = 0;
  for (const bool first : {true, false}) {
    for (std::size_t i = 0; i < read.size(); ++i) {
      if (!read[i] || kept_first(read[i]->mime_type) != first) continue;
      const std::size_t size = read[i]->bytes.size();
      // `total` never passes `total_bytes`, so this cannot wrap. An oversized type is skipped, and
      // a later, smaller one may still fit.
      if (size > total_bytes - total) continue;
      total += size;
      kept[i] = true;
    }
  }
  ClipboardContent content;
  // Walking by index restores the offered order after the two passes.
  for (std::size_t i = 0; i < read.size(); ++i)
    if (kept[i]) content.push_back(std::move(*read[i]));
  return content;
}

}  // namespace velmora::devices
