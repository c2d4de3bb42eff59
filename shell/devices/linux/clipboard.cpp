#include "shell/devices/clipboard.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#undef Status  // Xlib's, in the way of ours

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "shell/devices/linux/gobject_ptr.hpp"
#include "shell/devices/linux/toolkit_selection.hpp"
#include "shell/devices/linux/wlr_data_control_clipboard.hpp"
#include "shell/devices/linux/x11_selection_reader.hpp"
#include "shell/devices/routes.hpp"

namespace velmora::devices {
namespace {

constexpr auto kManagerWait = std::chrono::milliseconds(2000);

// What the X filter watches the requests for our clipboard content for. Main thread only, but
// for the sign of the text set last, which any thread takes under the lock.
struct XWatch {
  Atom clipboard = None, targets = None, timestamp = None;
  bool installed = false;
  std::optional<std::promise<void>> hand_over;  // the next request ends it
  // The first request for the text set last (not for its types) after `skip` others.
  struct TextRead {
    int skip = 0;
    std::promise<void> read;
  };
  std::optional<TextRead> text_read;
  std::mutex mutex;
  std::shared_future<void> text_read_sign;
};
XWatch x_watch;

// Runs once the toolkit has handled the request (an idle comes after every pending event): our
// answer goes to the X server before the waiter's Ctrl+V can reach the compositor another way.
gboolean on_request_answered(gpointer answered) {
  std::unique_ptr<std::promise<void>> promise(static_cast<std::promise<void>*>(answered));
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
  promise->set_value();
  return G_SOURCE_REMOVE;
}

// The compositor asks the new owner (us) for the content's types before it hands the content
// on: the first request for the clipboard after a set, once answered, is the sign that it has it.
// A request for the content itself, not for what it offers, is an application reading it.
GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer) {
  const auto* event = static_cast<const XEvent*>(xevent);
  if (event->type != SelectionRequest || event->xselectionrequest.selection != x_watch.clipboard) return GDK_FILTER_CONTINUE;
  if (x_watch.hand_over) {
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &on_request_answered, new std::promise<void>(std::move(*x_watch.hand_over)),
                    nullptr);
    x_watch.hand_over.reset();
  }
  const Atom target = event->xselectionrequest.target;
  if (target != x_watch.targets && target != x_watch.timestamp) {
    // The toolkit answers right after this filter, before anything its waiter posts runs.
    if (x_watch.text_read && x_watch.text_read->skip-- == 0) {
      x_watch.text_read->read.set_value();
      x_watch.text_read.reset();
    }
  }
  return GDK_FILTER_CONTINUE;
}

// Main thread; false where the toolkit's display is not an X server.
bool install_x_filter() {
  if (x_watch.installed) return true;
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  x_watch.clipboard = gdk_x11_get_xatom_by_name_for_display(display, "CLIPBOARD");
  x_watch.targets = gdk_x11_get_xatom_by_name_for_display(display, "TARGETS");
  x_watch.timestamp = gdk_x11_get_xatom_by_name_for_display(display, "TIMESTAMP");
  gdk_window_add_filter(nullptr, &on_x_event, nullptr);
  x_watch.installed = true;
  return true;
}

Result<ClipboardImage> image_of(GdkPixbuf* pixbuf) {
  glib::GObjectPtr<GdkPixbuf> rgba(gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0));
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

Result<glib::GObjectPtr<GdkPixbuf>> pixbuf_of(const ClipboardImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4)
    return fail("not a whole image");
  glib::GBytesPtr bytes(g_bytes_new(image.rgba.data(), image.rgba.size()));
  glib::GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                               image.height, image.width * 4));
  if (!pixbuf) return fail("the image could not be made");
  return pixbuf;
}

Result<GtkClipboard*> the_clipboard() {
  auto* display = gdk_display_get_default();
  if (!display) return fail("no display");
  auto* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  if (!clipboard) return fail("no clipboard");
  return clipboard;
}

Status toolkit_set_text(std::string_view text) {
  auto clipboard = the_clipboard();
  if (!clipboard) return fail(clipboard.error());
  // Watched from before anyone can ask for it; a sign still open for an older text goes at once.
  if (install_x_filter()) {
    x_watch.text_read.emplace(XWatch::TextRead{.skip = device_routes().compositor_copies_clipboard ? 1 : 0});
    std::lock_guard lock(x_watch.mutex);
    x_watch.text_read_sign = x_watch.text_read->read.get_future().share();
  }
  gtk_clipboard_set_text(*clipboard, text.data(), static_cast<gint>(text.size()));
  return {};
}

Result<std::string> toolkit_text() {
  auto clipboard = the_clipboard();
  if (!clipboard) return fail(clipboard.error());
  glib::GFree<gchar> text(gtk_clipboard_wait_for_text(*clipboard));
  if (!text) return fail("the clipboard holds no text");
  return std::string(text.get());
}

Result<ClipboardImage> toolkit_image() {
  auto clipboard = the_clipboard();
  if (!clipboard) return fail(clipboard.error());
  glib::GObjectPtr<GdkPixbuf> pixbuf(gtk_clipboard_wait_for_image(*clipboard));
  if (!pixbuf) return fail("the clipboard holds no image");
  return image_of(pixbuf.get());
}

Status toolkit_set_image(const ClipboardImage& image) {
  auto clipboard = the_clipboard();
  if (!clipboard) return fail(clipboard.error());
  auto pixbuf = pixbuf_of(image);
  if (!pixbuf) return fail(pixbuf.error());
  gtk_clipboard_set_image(*clipboard, pixbuf->get());
  return {};
}

Status toolkit_restore(std::shared_ptr<const ClipboardContent> content) {
  auto clipboard = the_clipboard();
  if (!clipboard) return fail(clipboard.error());
  return offer_through_toolkit(*clipboard, std::move(content));
}

Status toolkit_clear() {
  auto clipboard = the_clipboard();
  if (!clipboard) return fail(clipboard.error());
  gtk_clipboard_clear(*clipboard);
  return {};
}

// One connection for the program's life, made on first use: its thread serves what we put on
// the clipboard, which would go with it. Never destroyed, so nothing at exit waits for it.
Result<DataControlClipboard*> data_control() {
  static std::mutex mutex;
  static DataControlClipboard* clipboard = nullptr;
  std::lock_guard lock(mutex);
  if (!clipboard) {
    auto connected = DataControlClipboard::connect();
    if (!connected) return fail(connected.error());
    clipboard = connected.value().release();
  }
  return clipboard;
}

bool through_data_control() { return device_routes().clipboard == ClipboardRoute::data_control; }

constexpr std::string_view kPng = "image/png";

Result<ClipboardImage> data_control_image() {
  auto clipboard = data_control();
  if (!clipboard) return fail(clipboard.error());
  auto content = (*clipboard)->save();
  if (!content) return fail(content.error());
  for (const auto& format : *content) {
    if (format.mime_type != kPng) continue;
    glib::GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_mime_type(kPng.data(), nullptr));
    if (!loader) return fail("no PNG reader");
    const bool read = gdk_pixbuf_loader_write(loader.get(), format.bytes.data(), format.bytes.size(), nullptr);
    if (!gdk_pixbuf_loader_close(loader.get(), nullptr) || !read) return fail("the image could not be read");
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());  // the loader's own
    if (!pixbuf) return fail("the image could not be read");
    return image_of(pixbuf);
  }
  return fail("the clipboard holds no image");
}

Status data_control_set_image(const ClipboardImage& image) {
  auto clipboard = data_control();
  if (!clipboard) return fail(clipboard.error());
  auto pixbuf = pixbuf_of(image);
  if (!pixbuf) return fail(pixbuf.error());
  gchar* buffer = nullptr;
  gsize size = 0;
  if (!gdk_pixbuf_save_to_buffer(pixbuf->get(), &buffer, &size, "png", nullptr, nullptr))
    return fail("the image could not be written");
  glib::GFree<gchar> png(buffer);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(png.get());
  return (*clipboard)->restore({{std::string(kPng), std::vector<std::uint8_t>(bytes, bytes + size)}});
}

}  // namespace

void connect_clipboard_early() {
  if (!through_data_control()) return;
  try {
    std::thread([] { (void)data_control(); }).detach();
  } catch (const std::system_error&) {
    // The first use connects instead.
  }
}

struct SavedClipboard::Content {
  std::shared_ptr<const ClipboardContent> formats;
};

bool SavedClipboard::holds_nothing() const { return !content_ || content_->formats->empty(); }

ClipboardRead watch_clipboard_hand_over() {
  if (!device_routes().bridged_clipboard || through_data_control() || !install_x_filter()) return {};
  // A watch still open belongs to an older content: its waiter goes on at once.
  x_watch.hand_over.emplace();
  return ClipboardRead(x_watch.hand_over->get_future().share());
}

ClipboardRead watch_clipboard_read(std::chrono::steady_clock::time_point keys_sent) {
  if (through_data_control()) {
    auto clipboard = data_control();
    if (!clipboard) return {};
    return ClipboardRead((*clipboard)->next_read(keys_sent));
  }
  std::lock_guard lock(x_watch.mutex);
  return ClipboardRead(x_watch.text_read_sign);
}

Status set_clipboard_text(std::string_view text) {
  if (!through_data_control()) return toolkit_set_text(text);
  auto clipboard = data_control();
  if (!clipboard) return fail(clipboard.error());
  return (*clipboard)->set_text(text);
}

Result<std::string> clipboard_text() {
  if (!through_data_control()) return toolkit_text();
  auto clipboard = data_control();
  if (!clipboard) return fail(clipboard.error());
  return (*clipboard)->text();
}

Result<ClipboardImage> clipboard_image() { return through_data_control() ? data_control_image() : toolkit_image(); }

Status set_clipboard_image(const ClipboardImage& image) {
  return through_data_control() ? data_control_set_image(image) : toolkit_set_image(image);
}

Status clear_clipboard() {
  if (!through_data_control()) return toolkit_clear();
  auto clipboard = data_control();
  if (!clipboard) return fail(clipboard.error());
  return (*clipboard)->clear();
}

Result<SavedClipboard> save_clipboard() {
  Result<ClipboardContent> read = fail("no clipboard");
  if (through_data_control()) {
    auto clipboard = data_control();
    if (!clipboard) return fail(clipboard.error());
    read = (*clipboard)->save();
  } else {
    read = read_x11_selection("CLIPBOARD");
  }
  if (!read) return fail(read.error());
  auto formats = std::make_shared<const ClipboardContent>(std::move(read.value()));
  return SavedClipboard(std::make_shared<const SavedClipboard::Content>(SavedClipboard::Content{std::move(formats)}));
}

Status restore_clipboard(const SavedClipboard& saved) {
  const SavedClipboard::Content* content = saved.content();
  if (!content) return clear_clipboard();
  if (through_data_control()) {
    auto clipboard = data_control();
    if (!clipboard) return fail(clipboard.error());
    return (*clipboard)->restore(*content->formats);
  }
  return toolkit_restore(content->formats);
}

Status keep_clipboard_after_exit() {
  if (through_data_control())
    return fail("the compositor has no clipboard manager to hand over to: what was put back stays while the program runs");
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
