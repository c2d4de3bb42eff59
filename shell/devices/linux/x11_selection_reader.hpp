#pragma once
// Every type an X11 selection offers, read on a connection of its own: any thread may save the
// user's clipboard without waiting for the toolkit's main loop, and within a save's bounds.
#include <string_view>

#include "core/common/result.hpp"
#include "shell/devices/linux/clipboard_content.hpp"

namespace velmora::devices {

// `selection`: "CLIPBOARD" or "PRIMARY". An unowned selection holds nothing. Only types
// answered in 8-bit units are kept (the rest are lists of atoms or numbers about the content).
Result<ClipboardContent> read_x11_selection(std::string_view selection, const SaveBounds& bounds = kSaveBounds);

}  // namespace velmora::devices
