#include "shell/devices/ui_language.hpp"

#include <cstdlib>

#include "core/unicode/unicode.hpp"

namespace velmora::devices {

std::string ui_language() {
  const char* lang = std::getenv("LANG");
  return lang ? unicode::to_lower(lang) : std::string{};
}

}  // namespace velmora::devices
