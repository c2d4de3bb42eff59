#include "shell/devices/clipboard.hpp"

#include <gtk/gtk.h>

namespace velmora::devices {

Status set_clipboard_text(std::string_view text) {
  auto* display = gdk_display_get_default();
  if (!display) return fail("no display");
  auto* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  if (!clipboard) return fail("no clipboard");
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  gtk_clipboard_store(clipboard);
  return {};
}

}  // namespace velmora::devices
