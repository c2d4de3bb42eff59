#pragma once
// Saved selection content offered again through the toolkit (X11 CLIPBOARD or PRIMARY): every
// type answered with its own bytes and type. Main thread.
#include <gtk/gtk.h>

#include <memory>

#include "core/common/result.hpp"
#include "shell/devices/linux/clipboard_content.hpp"

namespace velmora::devices {

// Empty content gives the selection up.
Status offer_through_toolkit(GtkClipboard* selection, std::shared_ptr<const ClipboardContent> content);

}  // namespace velmora::devices
