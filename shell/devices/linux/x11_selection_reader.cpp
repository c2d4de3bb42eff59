/*
 * Reads all the types an X11 selection offers, over a connection and an unmapped window that last
 * for one call. The owner is first asked for its list of targets, then the wanted ones are
 * requested together, each into a property of its own. One event loop matches the answers to their
 * reads: a small one comes whole with SelectionNotify, a large one by INCR in parts, each
 * announced by PropertyNotify. A shared deadline bounds the waiting and a shared budget the bytes;
 * a type that fails is dropped without failing the others.
 */
#include "shell/devices/linux/x11_selection_reader.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status  // Xlib's, in the way of ours

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::devices {
namespace {

using Clock = std::chrono::steady_clock;

struct CloseDisplay {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, CloseDisplay>;
struct XFreeData {
  void operator()(void* data) const { XFree(data); }
};
template <class T>
using XData = std::unique_ptr<T, XFreeData>;

// More types than any application offers; each read takes a property of its own.
constexpr std::size_t kMostTypes = 64;

// One type being read into its own property of our window.
struct Read {
  std::string target;
  Atom target_atom = None;
  Atom property = None;
  // Set once the owner has answered with INCR; from then on PropertyNotify drives the read, no
  // longer SelectionNotify.
  bool incremental = false;
  bool finished = false;
  std::optional<ClipboardFormat> format;  // what came, once finished
};

class SelectionReader {
 public:
  // The time allowed starts here, so asking for the targets uses up part of it. Property changes
  // must be selected before anything is requested, since the parts of an INCR transfer are
  // announced in no other way; SelectionNotify needs no mask.
  SelectionReader(Display* display, Atom selection, const SaveBounds& bounds)
      : display_(display), selection_(selection), bounds_(bounds), budget_(bounds), deadline_(Clock::now() + bounds.wait) {
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display_, window_, PropertyChangeMask);
    incr_ = XInternAtom(display_, "INCR", False);
  }
  ~SelectionReader() { XDestroyWindow(display_, window_); }
  SelectionReader(const SelectionReader&) = delete;
  SelectionReader& operator=(const SelectionReader&) = delete;

  Result<ClipboardContent> read_all() {
    auto targets = offered_targets();
    if (!targets) return fail(targets.error());
    if (targets->empty()) return ClipboardContent{};
    ask_for(*targets);
    while (std::any_of(reads_.begin(), reads_.end(), [](const Read& r) { return !r.finished; }) && next_event()) {
    }
    std::vector<std::optional<ClipboardFormat>> formats;
    // A read still under way at the deadline has only a part: it is not kept.
    for (auto& read : reads_) formats.push_back(read.finished ? std::move(read.format) : std::nullopt);
    // One entry for each read, in the owner's order, with nullopt for those refused, dropped or
    // cut off.
    return keep_within(std::move(formats), bounds_.total_bytes);
  }

 private:
  // What the owner offers, in its order, without the targets about the selection.
  Result<std::vector<std::pair<std::string, Atom>>> offered_targets() {
    const Atom targets = XInternAtom(display_, "TARGETS", False);
    const Atom property = XInternAtom(display_, "VELMORA_TARGETS", False);
    XConvertSelection(display_, selection_, targets, property, window_, CurrentTime);
    XFlush(display_);
    std::optional<Atom> answered;
    while (!answered) {
      XEvent event;
      if (!wait_for_event(event)) return fail("the clipboard's owner did not say what it holds");
      // The owner's writing of the property also raises a PropertyNotify on this window; the loop
      // passes over it.
      if (event.type == SelectionNotify && event.xselection.requestor == window_ && event.xselection.target == targets)
        answered = event.xselection.property;
    }
    if (*answered == None) return fail("the clipboard's owner did not say what it holds");
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* raw = nullptr;
    // The length counts 32-bit units, so up to 4 * 64 = 256 atoms are read: more than are kept,
    // because duplicates and the targets about the selection are dropped below.
    if (XGetWindowProperty(display_, window_, property, 0, 4 * kMostTypes, True, XA_ATOM, &type, &format, &count, &after,
                           &raw) != Success)
      return fail("the clipboard's types could not be read");
    XData<unsigned char> data(raw);
    if (type != XA_ATOM || format != 32) return fail("the clipboard's owner named its types wrongly");
    // Xlib hands out format 32 data as an array of longs, whatever their size on the machine, so
    // it can be read directly as Atom.
    const auto* atoms = reinterpret_cast<const Atom*>(raw);
    std::vector<Atom> offered(atoms, atoms + count);
    std::vector<char*> names(offered.size(), nullptr);
    if (!offered.empty() && !XGetAtomNames(display_, offered.data(), static_cast<int>(offered.size()), names.data()))
      return fail("the clipboard's types could not be named");
    std::vector<std::pair<std::string, Atom>> wanted;
    for (std::size_t i = 0; i < offered.size(); ++i) {
      // Takes ownership before any check, so that skipped names are freed too. For the same reason
      // the loop runs on once kMostTypes are kept.
      XData<char> name(names[i]);
      if (!name || about_the_selection(name.get())) continue;
      // A target listed twice is kept once: answers are matched to reads by target atom, so a
      // second read of it would never be found.
      if (std::any_of(wanted.begin(), wanted.end(), [&](const auto& w) { return w.second == offered[i]; })) continue;
      if (wanted.size() < kMostTypes) wanted.emplace_back(name.get(), offered[i]);
    }
    return wanted;
  }

  // Every read at once, each into its own property; the owner answers them in turn, so the
  // types kept first are asked first.
  void ask_for(const std::vector<std::pair<std::string, Atom>>& targets) {
    std::vector<std::string> names;
    // The names are numbered from 0 in each save and so reused; atoms stay in the server after the
    // client has gone, and fresh names each time would pile up there.
    for (std::size_t i = 0; i < targets.size(); ++i) names.push_back("VELMORA_SAVE_" + std::to_string(i));
    std::vector<char*> pointers;
    // Pointers are taken only once the vector has stopped growing, as a reallocation would move
    // short strings along with their characters.
    for (auto& name : names) pointers.push_back(name.data());
    std::vector<Atom> properties(targets.size(), None);
    XInternAtoms(display_, pointers.data(), static_cast<int>(pointers.size()), False, properties.data());
    for (std::size_t i = 0; i < targets.size(); ++i)
      reads_.push_back(Read{.target = targets[i].first, .target_atom = targets[i].second, .property = properties[i]});
    // Only the requests are reordered. With A, B and C offered and B and C kept first, B, C, A are
    // asked for, while reads_ stays A, B, C.
    for (const bool first : {true, false})
      for (const auto& read : reads_)
        if (kept_first(read.target) == first)
          XConvertSelection(display_, selection_, read.target_atom, read.property, window_, CurrentTime);
    XFlush(display_);
  }

  // Waits for the next event of our window until the deadline; false once it has passed.
  bool wait_for_event(XEvent& event) {
    for (;;) {
      // The queue is emptied before polling: Xlib may already have read events off the socket, and
      // poll would not report those.
      while (XPending(display_) > 0) {
        XNextEvent(display_, &event);
        if (event.xany.window == window_ || (event.type == SelectionNotify && event.xselection.requestor == window_))
          return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
      if (left.count() <= 0) return false;
      pollfd connection{ConnectionNumber(display_), POLLIN, 0};
      // The cast above rounds down, so one millisecond is added: with 7.6 ms left, poll waits up
      // to 8 and does not wake just short of the deadline. After a signal the loop works out the
      // time left anew.
      if (::poll(&connection, 1, static_cast<int>(left.count()) + 1) < 0 && errno != EINTR) return false;
    }
  }

  bool next_event() {
    XEvent event;
    if (!wait_for_event(event)) return false;
    if (event.type == SelectionNotify) {
      if (Read* read = find(event.xselection.target, &Read::target_atom)) answered(*read, event.xselection.property);
    } else if (event.type == PropertyNotify && event.xproperty.state == PropertyNewValue) {
      // Our own deletes raise PropertyNotify too, with another state. The write of the INCR notice
      // itself is announced before its SelectionNotify, when the read is not yet incremental, and
      // is passed over.
      if (Read* read = find(event.xproperty.atom, &Read::property); read && read->incremental && !read->finished)
        next_part(*read);
    }
    return true;
  }

  // The pointer stays valid because reads_ no longer grows after ask_for.
  Read* find(Atom atom, Atom Read::*field) {
    for (auto& read : reads_)
      if (read.*field == atom) return &read;
    return nullptr;
  }

  struct Property {
    Atom type = None;
    int format = 0;
    std::vector<std::uint8_t> bytes;
  };
  // Takes the property off our window; nothing when it is larger than a type may be.
  std::optional<Property> take_property(Atom property) {
    Property taken;
    unsigned long count = 0, after = 0;
    unsigned char* raw = nullptr;
    // Also in 32-bit units, rounded up: a limit of 1000 bytes gives 251 units, or 1004 bytes.
    // Anything beyond that shows up in `after`.
    const long longest = static_cast<long>(std::min<std::size_t>(bounds_.type_bytes / 4 + 1, LONG_MAX / 4));
    if (XGetWindowProperty(display_, window_, property, 0, longest, True, AnyPropertyType, &taken.type, &taken.format,
                           &count, &after, &raw) != Success)
      return std::nullopt;
    XData<unsigned char> data(raw);
    if (after > 0) return std::nullopt;
    // Other formats leave the bytes empty, so callers must look at the format before taking an
    // empty property for an empty value.
    if (taken.format == 8 && raw) taken.bytes.assign(raw, raw + count);
    return taken;
  }

  void answered(Read& read, Atom property) {
    if (read.finished || read.incremental) return;
    auto taken = property == None ? std::nullopt : take_property(read.property);
    if (!taken) {
      read.finished = true;
      return;
    }
    // Deleting the INCR notice asked the owner for the first part.
    if (taken->type == incr_) {
      read.incremental = true;
      read.format = ClipboardFormat{.mime_type = read.target, .bytes = {}};
      return;
    }
    read.finished = true;
    if (taken->format != 8 || !budget_.take(read.target, 0, taken->bytes.size())) return;
    read.format = ClipboardFormat{.mime_type = read.target, .bytes = std::move(taken->bytes), .x11_type = type_name(taken->type, read)};
  }

  // Taking a part deletes the property, which asks the owner for the next. Parts of 65536, 65536
  // and 0 bytes give 131072 bytes, the empty one marking the end.
  void next_part(Read& read) {
    auto part = take_property(read.property);
    if (!part || part->format != 8) {
      read.format.reset();
      read.finished = true;
      return;
    }
    if (part->bytes.empty()) {  // the end
      read.format->x11_type = type_name(part->type, read);
      read.finished = true;
      return;
    }
    if (!budget_.take(read.target, read.format->bytes.size(), part->bytes.size())) {
      // Left unread, the owner stops sending.
      read.format.reset();
      read.finished = true;
      return;
    }
    auto& bytes = read.format->bytes;
    bytes.insert(bytes.end(), part->bytes.begin(), part->bytes.end());
  }

  // The answer's type where it is not the target's own name.
  std::string type_name(Atom type, const Read& read) {
    if (type == read.target_atom || type == None) return {};
    XData<char> name(XGetAtomName(display_, type));
    return name ? std::string(name.get()) : std::string();
  }

  Display* display_;
  Atom selection_;
  SaveBounds bounds_;
  SaveBudget budget_;
  Clock::time_point deadline_;
  ::Window window_ = None;
  Atom incr_ = None;
  std::vector<Read> reads_;
};

}  // namespace

Result<ClipboardContent> read_x11_selection(std::string_view selection, const SaveBounds& bounds) {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return fail("no X display");
  const Atom atom = XInternAtom(display.get(), std::string(selection).c_str(), False);
  // Without an owner the server would refuse the TARGETS request, and an empty selection would
  // come out as an error.
  if (XGetSelectionOwner(display.get(), atom) == None) return ClipboardContent{};
  // Declared after the display, so its window is destroyed while the connection is still open.
  SelectionReader reader(display.get(), atom, bounds);
  return reader.read_all();
}

}  // namespace velmora::devices
