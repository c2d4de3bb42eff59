#include "shell/devices/clipboard.hpp"

#include <gtk/gtk.h>

#include <cstring>

#include "shell/devices/linux/gobject_ptr.hpp"

namespace velmora::devices {
namespace {

Result<GtkClipboard*> the_clipboard() {
  auto* display = gdk_display_get_default();
  if (!display) return fail("no display");
  auto* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  if (!clipboard) return fail("no clipboard");
  return clipboard;
}

}  // namespace

Status set_clipboard_text(std::string_view text) {
  auto clipboard = the_clipboard();
  if (!clipboard) return fail(clipboard.error());
  gtk_clipboard_set_text(*clipboard, text.data(), static_cast<gint>(text.size()));
  return {};
}

Result<std::string> clipboard_text() {
  auto clipboard = the_clipboard();
  if (!clipboard) return fail(clipboard.error());
  glib::GFree<gchar> text(gtk_clipboard_wait_for_text(*clipboard));
  if (!text) return fail("the clipboard holds no text");
  return std::string(text.get());
}

Result<ClipboardImage> clipboard_image() {
  auto clipboard = the_clipboard();
  if (!clipboard) return fail(clipboard.error());
  glib::GObjectPtr<GdkPixbuf> pixbuf(gtk_clipboard_wait_for_image(*clipboard));
  if (!pixbuf) return fail("the clipboard holds no image");
  glib::GObjectPtr<GdkPixbuf> rgba(gdk_pixbuf_add_alpha(pixbuf.get(), FALSE, 0, 0, 0));
  if (!rgba) return fail("the image could not be read");
  ClipboardImage image;
  image.width = gdk_pixbuf_get_width(rgba.get());
  image.height = gdk_pixbuf_get_height(rgba.get());
  const int stride = gdk_pixbuf_get_rowstride(rgba.get());
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba.get());
  image.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  for (int y = 0; y < image.height; ++y)
    std::memcpy(image.rgba.data() + static_cast<std::size_t>(y) * image.width * 4, pixels + static_cast<std::size_t>(y) * stride,
                static_cast<std::size_t>(image.width) * 4);
  return image;
}

Status set_clipboard_image(const ClipboardImage& image) {
  auto clipboard = the_clipboard();
  if (!clipboard) return fail(clipboard.error());
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4)
    return fail("not a whole image");
  glib::GBytesPtr bytes(g_bytes_new(image.rgba.data(), image.rgba.size()));
  glib::GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                               image.height, image.width * 4));
  if (!pixbuf) return fail("the image could not be made");
  gtk_clipboard_set_image(*clipboard, pixbuf.get());
  return {};
}

Status clear_clipboard() {
  auto clipboard = the_clipboard();
  if (!clipboard) return fail(clipboard.error());
  gtk_clipboard_clear(*clipboard);
  return {};
}

Status keep_clipboard_after_exit() {
  auto clipboard = the_clipboard();
  if (!clipboard) return fail(clipboard.error());
  if (!gdk_display_supports_clipboard_persistence(gtk_clipboard_get_display(*clipboard)))
    return fail("no clipboard manager runs");
  // Every target of the current content; the hint lasts until the content changes.
  gtk_clipboard_set_can_store(*clipboard, nullptr, 0);
  gtk_clipboard_store(*clipboard);
  return {};
}

}  // namespace velmora::devices
