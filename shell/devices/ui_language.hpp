#pragma once
// The user-interface language of the desktop session, for texts the program draws itself.
#include <string>

namespace velmora::devices {

// The desktop's message language as a lower-case locale name ("nl_nl.utf-8"), from
// LANGUAGE, LC_ALL or LC_MESSAGES, the first that is set; "" when none is.
std::string ui_language();

// Whether that language is Dutch.
bool ui_language_is_dutch();

}  // namespace velmora::devices
