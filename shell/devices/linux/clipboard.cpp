#include "shell/devices/clipboard.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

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
  // The toolkit's own hand-over runs the main loop while it waits, up to 10 s: every job still
  // queued would run during the quit (a paste's keys over the clipboard just put back, a hotkey
  // starting a dictation). This one asks the manager itself and, while it waits, hands the
  // toolkit only the manager's reads of the clipboard; everything else stays unread.
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  GdkWindowAttr attributes{};
  attributes.window_type = GDK_WINDOW_TOPLEVEL;
  attributes.wclass = GDK_INPUT_ONLY;
  attributes.width = attributes.height = 1;
  // Destroying it drops the reference that creating it gave.
  GdkWindow* answers = gdk_window_new(nullptr, &attributes, 0);
  if (!answers) return fail("no window for the manager's answer");
  struct Wait {
    Atom manager;
    ::Window answers;
    ::Window owner;  // the toolkit's window that holds the clipboard
    std::vector<::Window> readers;
  } wait{gdk_x11_get_xatom_by_name_for_display(display, "CLIPBOARD_MANAGER"), gdk_x11_window_get_xid(answers),
         XGetSelectionOwner(xdisplay, gdk_x11_get_xatom_by_name_for_display(display, "CLIPBOARD")), {}};
  const auto wanted = +[](Display*, XEvent* event, XPointer data) -> Bool {
    const auto* wait = reinterpret_cast<const Wait*>(data);
    switch (event->type) {
      case SelectionNotify:
        return event->xselection.requestor == wait->answers && event->xselection.selection == wait->manager;
      case SelectionRequest:
        return wait->owner != None && event->xselectionrequest.owner == wait->owner;
      case PropertyNotify:
        // The steps of a transfer in parts, on the reader's window.
        return std::find(wait->readers.begin(), wait->readers.end(), event->xproperty.window) != wait->readers.end();
      default:
        return False;
    }
  };
  // Every target of the content: the manager reads them from us while we wait.
  gdk_display_store_clipboard(display, answers, GDK_CURRENT_TIME, nullptr, 0);
  XFlush(xdisplay);
  const auto give_up = std::chrono::steady_clock::now() + kManagerWait;
  bool answered = false;
  while (!answered) {
    XEvent event;
    if (XCheckIfEvent(xdisplay, &event, wanted, reinterpret_cast<XPointer>(&wait))) {
      if (event.type == SelectionNotify) {
        answered = true;
        break;
      }
      if (event.type == SelectionRequest) wait.readers.push_back(event.xselectionrequest.requestor);
      // Only a window the toolkit knows gives it an event (else it would read on, past ours).
      if (event.type == PropertyNotify && !gdk_x11_window_lookup_for_display(display, event.xproperty.window)) continue;
      // The toolkit answers it: back at the head of the queue, it is the next event it reads.
      XPutBackEvent(xdisplay, &event);
      while (GdkEvent* next = gdk_display_get_event(display)) {
        const bool read = next->type == GDK_SELECTION_REQUEST || next->type == GDK_PROPERTY_NOTIFY;
        if (read) gtk_main_do_event(next);
        // Where the toolkit read on as far as the answer (others are dropped: the program ends).
        if (next->type == GDK_SELECTION_NOTIFY && next->selection.window == answers &&
            gdk_x11_atom_to_xatom_for_display(display, next->selection.selection) == wait.manager)
          answered = true;
        gdk_event_free(next);
        if (read || answered) break;
      }
      XFlush(xdisplay);
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd connection{ConnectionNumber(xdisplay), POLLIN, 0};
    (void)::poll(&connection, 1, static_cast<int>(left.count()) + 1);
  }
  gdk_window_destroy(answers);
  XFlush(xdisplay);
  if (!answered) return fail("the clipboard manager did not answer");
  return {};
}

}  // namespace velmora::devices
