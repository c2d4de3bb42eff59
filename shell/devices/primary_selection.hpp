#pragma once
// The X11 PRIMARY selection (the text selected last, which xterm pastes with Shift+Insert):
// what it held saved and put back, and a text of ours put there. Main thread only, but for the
// save, through the toolkit's display (in a Wayland session its Xwayland, where X11 terminals
// run).
#include <memory>
#include <string_view>
#include <vector>

#include "core/common/result.hpp"
#include "shell/devices/clipboard.hpp"

namespace velmora::devices {

struct ClipboardFormat;
struct SavedPrimary {
  std::shared_ptr<const std::vector<ClipboardFormat>> content;  // none: nothing was selected
};
// Any thread, within the clipboard save's bounds.
SavedPrimary save_primary();
// Puts the text there; the sign is the first request of a window for the text itself.
Result<ClipboardRead> set_primary_text(std::string_view text);
// Puts the saved text back; nothing saved gives the selection up where it is still ours.
Status restore_primary(const SavedPrimary& saved);

}  // namespace velmora::devices
