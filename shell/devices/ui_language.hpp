#pragma once
// The user-interface language of the desktop session, for texts the program draws itself.
#include <string>

namespace velmora::devices {

// The session's UI language as a lower-case tag such as "nl_nl.utf-8", or "" when unknown.
// On Linux this is LANG, the only source the desktop gives for it.
std::string ui_language();

}  // namespace velmora::devices
