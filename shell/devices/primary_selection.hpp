#pragma once
// The X11 PRIMARY selection (the text selected last, which xterm pastes with Shift+Insert):
// its text saved and put back, and a text of ours put there. Main thread only, through the
// toolkit's display (in a Wayland session its Xwayland, where X11 terminals run).
#include <optional>
#include <string>
#include <string_view>

#include "core/common/result.hpp"
#include "shell/devices/clipboard.hpp"

namespace velmora::devices {

struct SavedPrimary {
  std::optional<std::string> text;  // nothing: no text was selected
};
SavedPrimary save_primary();
// Puts the text there; the sign is the first request of a window for the text itself.
Result<ClipboardRead> set_primary_text(std::string_view text);
// Puts the saved text back; nothing saved gives the selection up where it is still ours.
Status restore_primary(const SavedPrimary& saved);

}  // namespace velmora::devices
