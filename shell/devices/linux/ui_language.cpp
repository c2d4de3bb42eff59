#include "shell/devices/ui_language.hpp"

#include <cstdlib>

#include "core/unicode/unicode.hpp"

namespace velmora::devices {

std::string ui_language() {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) {
    const char* value = std::getenv(name);
    if (value && *value) return unicode::to_lower(unicode::to_valid_utf8(value));
  }
  return {};
}

bool ui_language_is_dutch() {
  const auto language = ui_language();
  // LANGUAGE may hold a list ("nl:en"); the first entry is the one in use.
  return language.rfind("nl", 0) == 0;
}

}  // namespace velmora::devices
