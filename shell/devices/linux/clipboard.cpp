#include "shell/devices/clipboard.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstring>

#include "shell/devices/linux/gobject_ptr.hpp"

#undef Status  // Xlib's, in the way of ours

namespace velmora::devices {
namespace {

constexpr auto kManagerWait = std::chrono::milliseconds(2000);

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
  GdkDisplay* display = gtk_clipboard_get_display(*clipboard);
  if (!gdk_display_supports_clipboard_persistence(display)) return fail("no clipboard manager runs");
  if (!GDK_IS_X11_DISPLAY(display)) {
    gtk_clipboard_set_can_store(*clipboard, nullptr, 0);
    gtk_clipboard_store(*clipboard);
    return {};
  }
  // The toolkit's own hand-over waits up to 10 s for a manager that does not answer; the quit
  // waits for this one, so it asks the manager itself and waits less.
  GdkWindowAttr attributes{};
  attributes.window_type = GDK_WINDOW_TOPLEVEL;
  attributes.wclass = GDK_INPUT_ONLY;
  attributes.width = attributes.height = 1;
  glib::GObjectPtr<GdkWindow> answers(gdk_window_new(nullptr, &attributes, 0));
  if (!answers) return fail("no window for the manager's answer");
  struct Wait {
    Atom manager;
    bool answered = false;
    bool given_up = false;
  } wait{gdk_x11_get_xatom_by_name_for_display(display, "CLIPBOARD_MANAGER")};
  const GdkFilterFunc on_answer = +[](GdkXEvent* raw, GdkEvent*, gpointer data) -> GdkFilterReturn {
    auto* event = static_cast<XEvent*>(raw);
    auto* wait = static_cast<Wait*>(data);
    if (event->type != SelectionNotify || event->xselection.selection != wait->manager) return GDK_FILTER_CONTINUE;
    wait->answered = true;
    return GDK_FILTER_REMOVE;
  };
  gdk_window_add_filter(answers.get(), on_answer, &wait);
  const guint limit = g_timeout_add(
      static_cast<guint>(kManagerWait.count()),
      +[](gpointer data) -> gboolean {
        static_cast<Wait*>(data)->given_up = true;
        return G_SOURCE_REMOVE;
      },
      &wait);
  // Every target of the content: the manager reads them from us while we wait.
  gdk_display_store_clipboard(display, answers.get(), GDK_CURRENT_TIME, nullptr, 0);
  while (!wait.answered && !wait.given_up) g_main_context_iteration(nullptr, TRUE);
  if (!wait.given_up) g_source_remove(limit);
  gdk_window_remove_filter(answers.get(), on_answer, &wait);
  gdk_window_destroy(answers.get());
  if (!wait.answered) return fail("the clipboard manager did not answer");
  return {};
}

}  // namespace velmora::devices
