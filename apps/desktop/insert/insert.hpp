#pragma once
// Putting text where the user wants it: the clipboard, or the focused application.
#include <string>

#include "core/common/result.hpp"

namespace velmora::shell {
class App;
}

namespace velmora::insert {

// Puts the text on the clipboard; nothing is restored afterwards. Main thread.
Status copy_text(shell::App& app, const std::string& text);

// The tray's paste: on a thread of its own, waits 150 ms, then inserts the text into the
// focused application without Enter.
void paste_text_later(shell::App& app, std::string text);

}  // namespace velmora::insert
