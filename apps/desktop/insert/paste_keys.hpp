#pragma once
// The keys that paste into an application. Terminals read Ctrl+V as a key of their own (type
// the next key literally) and paste with Ctrl+Shift+V; xterm pastes its PRIMARY selection with
// Shift+Insert.
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/platform/front_app.hpp"

namespace velmora::insert {

enum class PasteKeys { ctrl_v, ctrl_shift_v, shift_insert };

// By the application's id (its executable's file name), else by its X11 window class names
// in any case (a terminal written in Python runs as python3); Ctrl+V for everything else.
PasteKeys paste_keys_for(std::string_view app_id, const std::vector<std::string>& window_class);
// The same for the foreground application of that answer; waits for it as its get() does.
PasteKeys paste_keys_for(const platform::FrontAppAnswer& front);

// Whether the keys paste the PRIMARY selection rather than the clipboard.
inline bool pastes_primary(PasteKeys keys) { return keys == PasteKeys::shift_insert; }

}  // namespace velmora::insert
