/*
 * Lets tests look at an X11 screen and act on it: read its pixels, fake mouse input, query and
 * decorate windows through their properties, and run a private Xvfb server. The free functions
 * that query the server open a short-lived Connection each, look windows up by title through
 * titled(), and read properties through property(). Mouse, TopPanel and MonitorLayout instead keep
 * one connection for their lifetime, because what they set up must outlast a single call. They all
 * connect to whatever DISPLAY names at that moment, so an OwnScreen has to exist before the
 * objects and calls meant for it.
 */
#include "tests/e2e/screen.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <regex>
#include <thread>

#include "core/common/testing/files.hpp"
#include "tests/e2e/harness.hpp"

namespace velmora::e2e {

using namespace std::chrono_literals;

// The box must lie wholly within the screen: XGetImage answers a rectangle reaching outside it
// with a BadMatch error, and no lenient error handler is installed here. If the display does not
// open or no image comes back, pixels_ stays empty, which is what ok() reports.
ScreenGrab::ScreenGrab(Box box) : box_(box) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  if (XImage* image =
          XGetImage(d, DefaultRootWindow(d), box.left, box.top, box.width(), box.height(), AllPlanes, ZPixmap)) {
    pixels_.reserve(static_cast<std::size_t>(box.width()) * static_cast<std::size_t>(box.height()));
    for (int y = 0; y < box.height(); ++y) {
      for (int x = 0; x < box.width(); ++x) {
        // Assumes eight bits per channel with red highest, so 0x123456 becomes r 18, g 52, b 86.
        const unsigned long p = XGetPixel(image, x, y);
        pixels_.push_back({int((p >> 16) & 0xff), int((p >> 8) & 0xff), int(p & 0xff)});
      }
    }
    XDestroyImage(image);
  }
  XCloseDisplay(d);
}

// Coordinates in the result are screen coordinates, with right and bottom exclusive. For a grab at
// left 100, top 50, matches at (3,2) and (5,2) give the box 103, 52, 106, 53 and a count of 2.
std::optional<Box> ScreenGrab::bounds(const std::function<bool(Rgb)>& match, int* count) const {
  std::optional<Box> found;
  int n = 0;
  // ok() in the condition keeps an empty grab from being indexed; the result is then none with a
  // count of 0.
  for (int y = 0; y < box_.height() && ok(); ++y) {
    for (int x = 0; x < box_.width(); ++x) {
      if (!match(pixels_[static_cast<std::size_t>(y * box_.width() + x)])) continue;
      ++n;
      const int sx = box_.left + x, sy = box_.top + y;
      if (!found) found = Box{sx, sy, sx + 1, sy + 1};
      found->left = std::min(found->left, sx);
      found->top = std::min(found->top, sy);
      found->right = std::max(found->right, sx + 1);
      found->bottom = std::max(found->bottom, sy + 1);
    }
  }
  if (count) *count = n;
  return found;
}

// The connection may be null. The methods below use it unchecked, so callers must test ok() first.
Mouse::Mouse() : display_(XOpenDisplay(nullptr)) {}
Mouse::~Mouse() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

void Mouse::move(int x, int y) {
  auto* d = static_cast<Display*>(display_);
  // Screen -1 means the screen the pointer is on. XSync returns only after the server has
  // processed the event, and the pause then gives the programs under test time to react before the
  // next one.
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XSync(d, False);
  std::this_thread::sleep_for(15ms);
}

// Button 1 is the primary button. The longer pause keeps press and release apart, so a click holds
// the button for at least 60 ms.
void Mouse::button(bool down) {
  auto* d = static_cast<Display*>(display_);
  XTestFakeButtonEvent(d, 1, down ? True : False, CurrentTime);
  XSync(d, False);
  std::this_thread::sleep_for(60ms);
}

void Mouse::click(int x, int y) {
  move(x, y);
  button(true);
  button(false);
}

void Mouse::drag(int x1, int y1, int x2, int y2) {
  move(x1, y1);
  button(true);
  // Multiplying before dividing makes the last step land exactly on the target. From 100 to 150
  // the first step is 100 + 50 / 12 = 104 and the twelfth is 150. With the pause in move(), the
  // steps take at least 180 ms.
  for (int i = 1; i <= 12; ++i) move(x1 + (x2 - x1) * i / 12, y1 + (y2 - y1) * i / 12);
  button(false);
}

std::optional<DecodedPicture> decode_jpeg_data_url(const std::string& url, const std::function<bool(Rgb)>& match) {
  const std::string prefix = "data:image/jpeg;base64,";
  if (url.rfind(prefix, 0) != 0) return std::nullopt;
  gsize size = 0;
  guchar* bytes = g_base64_decode(url.c_str() + prefix.size(), &size);
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("jpeg", nullptr);
  std::optional<DecodedPicture> out;
  // Closing tells the loader that the data is complete, and a truncated picture can fail only
  // here. A failed write closes the loader by itself, so skipping the close after one is right.
  if (loader && gdk_pixbuf_loader_write(loader, bytes, size, nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    // The pixbuf belongs to the loader, so its pixels must be copied before the loader is released
    // below.
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
      DecodedPicture d{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), 0, {}};
      const int stride = gdk_pixbuf_get_rowstride(pixbuf), channels = gdk_pixbuf_get_n_channels(pixbuf);
      const guchar* px = gdk_pixbuf_read_pixels(pixbuf);
      d.pixels.reserve(static_cast<std::size_t>(d.width) * static_cast<std::size_t>(d.height));
      for (int y = 0; y < d.height; ++y) {
        for (int x = 0; x < d.width; ++x) {
          // Rows may be padded, so they are stepped by the stride, not by width times channels.
          const guchar* p = px + y * stride + x * channels;
          d.pixels.push_back({p[0], p[1], p[2]});
          d.matching += match(d.pixels.back());
        }
      }
      out = d;
    }
  }
  if (loader) g_object_unref(loader);
  g_free(bytes);
  return out;
}

namespace {

// A window that another test's program drops while this walks the tree is no failure.
int ignore_vanished(Display*, XErrorEvent*) { return 0; }

// Opens a display for one query and makes X errors harmless meanwhile; Xlib's default handler
// would end the process. The handler is global to the process, so the previous one is kept and put
// back.
struct Connection {
  Display* d = XOpenDisplay(nullptr);
  int (*earlier)(Display*, XErrorEvent*) = XSetErrorHandler(&ignore_vanished);
  ~Connection() {
    if (d) {
      // Errors arrive asynchronously. This collects the outstanding ones while the lenient handler
      // is still installed.
      XSync(d, False);
      XCloseDisplay(d);
    }
    XSetErrorHandler(earlier);
  }
};

// Reads a whole property into one vector, one element per item for format 32 and one per byte
// otherwise. A missing property, or one of another type, gives an empty vector. `longest` counts
// 32-bit units, so the default allows 4 MiB.
std::vector<unsigned long> property(Display* d, ::Window w, const char* name, Atom type, long longest = 1 << 20) {
  Atom got = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, longest, False, type, &got, &format, &count, &after,
                         &data) == Success &&
      data) {
    if (format == 32) {
      // Format 32 items arrive as C longs, eight bytes each on 64-bit Linux, so reading them as
      // 32-bit integers would give wrong values.
      const auto* values = reinterpret_cast<const unsigned long*>(data);  // Xlib's longs
      out.assign(values, values + count);
    } else {
      out.assign(data, data + count * static_cast<unsigned long>(format / 8));
    }
    XFree(data);
  }
  return out;
}

// Prefers the UTF-8 name and falls back to the older WM_NAME. None means neither is set, which
// differs from every real title when search() compares.
std::optional<std::string> title_of(Display* d, ::Window w) {
  const auto name = property(d, w, "_NET_WM_NAME", XInternAtom(d, "UTF8_STRING", False), 1024);
  if (!name.empty()) return std::string(name.begin(), name.end());
  char* latin1 = nullptr;
  if (!XFetchName(d, w, &latin1) || !latin1) return std::nullopt;
  std::string title(latin1);
  XFree(latin1);
  return title;
}

// Visits the window and then its descendants, keeping the largest match in `best`. The strict
// comparison lets the first of equally large windows win, and the starting area of -1 lets even
// the smallest window count.
void search(Display* d, ::Window w, const std::string& title, ::Window& best, long& best_area) {
  XWindowAttributes a{};
  if (title_of(d, w) == title && XGetWindowAttributes(d, w, &a) && long{a.width} * a.height > best_area) {
    best = w;
    best_area = long{a.width} * a.height;
  }
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  // Fails when the window has gone since its parent was listed; that branch is then skipped.
  if (!XQueryTree(d, w, &root, &parent, &children, &count)) return;
  for (unsigned i = 0; i < count; ++i) search(d, children[i], title, best, best_area);
  if (children) XFree(children);
}

::Window titled(Display* d, const std::string& title) {
  ::Window best = 0;
  long area = -1;
  search(d, DefaultRootWindow(d), title, best, area);
  return best;
}

}  // namespace

std::optional<std::string> focused_title() {
  Connection c;
  if (!c.d) return std::nullopt;
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(c.d, &focus, &revert);
  // None (0) and PointerRoot (1) are special focus values and not windows, hence the comparison.
  // The focus often sits on an untitled child, so the walk climbs parent by parent until a title
  // turns up or the root is reached.
  for (::Window w = focus; w > PointerRoot && w != DefaultRootWindow(c.d);) {
    if (auto title = title_of(c.d, w)) return title;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(c.d, w, &root, &parent, &children, &count)) return std::nullopt;
    if (children) XFree(children);
    w = parent;
  }
  return std::nullopt;
}

std::optional<Box> framed_box(const std::string& title) {
  Connection c;
  if (!c.d) return std::nullopt;
  const ::Window w = titled(c.d, title);
  XWindowAttributes a{};
  if (!w || !XGetWindowAttributes(c.d, w, &a)) return std::nullopt;
  int x = 0, y = 0;
  ::Window child = 0;
  // The attributes give a position relative to the parent, which may be the window manager's
  // frame, so the client's origin is translated to root coordinates.
  XTranslateCoordinates(c.d, w, DefaultRootWindow(c.d), 0, 0, &x, &y, &child);
  auto extents = property(c.d, w, "_NET_FRAME_EXTENTS", XA_CARDINAL, 4);  // left, right, top, bottom
  if (extents.size() != 4) extents.assign(4, 0);
  // A client of 800 × 600 at (100, 100) with extents 1, 1, 20, 5 gives the box 99, 80, 901, 705.
  return Box{x - static_cast<int>(extents[0]), y - static_cast<int>(extents[2]),
             x + a.width + static_cast<int>(extents[1]), y + a.height + static_cast<int>(extents[3])};
}

std::vector<Icon> window_icons(const std::string& title) {
  Connection c;
  std::vector<Icon> icons;
  if (!c.d) return icons;
  const ::Window w = titled(c.d, title);
  if (!w) return icons;
  // Pictures one after the other: width, height, then width × height pixels.
  const auto data = property(c.d, w, "_NET_WM_ICON", XA_CARDINAL);
  for (std::size_t at = 0; at + 2 <= data.size();) {
    const auto width = data[at], height = data[at + 1];
    // An empty or cut-off picture ends the walk and keeps those already read. A 2 × 1 picture
    // takes four items, so the next would start at index 4.
    if (width == 0 || height == 0 || at + 2 + width * height > data.size()) break;
    Icon icon{static_cast<int>(width), static_cast<int>(height), {}};
    for (std::size_t i = 0; i < width * height; ++i) icon.argb.push_back(static_cast<std::uint32_t>(data[at + 2 + i]));
    icons.push_back(std::move(icon));
    at += 2 + width * height;
  }
  return icons;
}

std::optional<WindowClass> window_class(const std::string& title) {
  Connection c;
  if (!c.d) return std::nullopt;
  const ::Window w = titled(c.d, title);
  XClassHint hint{};
  if (!w || !XGetClassHint(c.d, w, &hint)) return std::nullopt;
  // The strings are copied here because Xlib allocated both and each must be freed separately.
  WindowClass found{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return found;
}

std::optional<Icon> icon_from_png(const std::string& path) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  if (!pixbuf) return std::nullopt;
  Icon icon{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), {}};
  const int stride = gdk_pixbuf_get_rowstride(pixbuf), channels = gdk_pixbuf_get_n_channels(pixbuf);
  const guchar* px = gdk_pixbuf_read_pixels(pixbuf);
  for (int y = 0; y < icon.height; ++y) {
    for (int x = 0; x < icon.width; ++x) {
      const guchar* p = px + y * stride + x * channels;
      // Pictures without an alpha channel count as opaque: bytes 0x10, 0x20, 0x30 become
      // 0xff102030, comparable with what window_icons() returns.
      const std::uint32_t alpha = channels == 4 ? p[3] : 0xff;
      icon.argb.push_back(alpha << 24 | std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2]);
    }
  }
  g_object_unref(pixbuf);
  return icon;
}

unsigned long x_server_time() {
  Connection c;
  if (!c.d) return 0;
  // A property change on a window of ours comes back with the server's time.
  const ::Window w = XCreateSimpleWindow(c.d, DefaultRootWindow(c.d), 0, 0, 1, 1, 0, 0, 0);
  // Events must be selected before the change, or the notification is not sent and XWindowEvent
  // below blocks forever. Replacing the property with zero items still counts as a change.
  XSelectInput(c.d, w, PropertyChangeMask);
  const Atom name = XInternAtom(c.d, "VELMORA_TEST_TIME", False);
  XChangeProperty(c.d, w, name, XA_CARDINAL, 32, PropModeReplace, nullptr, 0);
  XEvent event{};
  XWindowEvent(c.d, w, PropertyChangeMask, &event);
  XDestroyWindow(c.d, w);
  return event.xproperty.time;
}

std::optional<unsigned long> window_user_time(const std::string& title) {
  Connection c;
  if (!c.d) return std::nullopt;
  const ::Window w = titled(c.d, title);
  if (!w) return std::nullopt;
  // On the window itself, or on the one that _NET_WM_USER_TIME_WINDOW names, where the
  // window manager reads it there.
  auto time = property(c.d, w, "_NET_WM_USER_TIME", XA_CARDINAL, 1);
  if (const auto holder = property(c.d, w, "_NET_WM_USER_TIME_WINDOW", XA_WINDOW, 1); time.empty() && !holder.empty())
    time = property(c.d, holder.front(), "_NET_WM_USER_TIME", XA_CARDINAL, 1);
  if (time.empty()) return std::nullopt;
  return time.front();
}

std::vector<std::string> window_states(const std::string& title) {
  Connection c;
  std::vector<std::string> names;
  if (!c.d) return names;
  const ::Window w = titled(c.d, title);
  if (!w) return names;
  for (const unsigned long atom : property(c.d, w, "_NET_WM_STATE", XA_ATOM, 64)) {
    if (char* name = XGetAtomName(c.d, atom)) {
      names.emplace_back(name);
      XFree(name);
    }
  }
  return names;
}

std::vector<std::string> stacked_titles() {
  Connection c;
  std::vector<std::string> titles;
  if (!c.d) return titles;
  // An untitled window, or one that has gone, keeps its place as an empty string, so positions
  // still reflect the stacking order.
  for (const unsigned long w : property(c.d, DefaultRootWindow(c.d), "_NET_CLIENT_LIST_STACKING", XA_WINDOW))
    titles.push_back(title_of(c.d, w).value_or(""));
  return titles;
}

TopPanel::TopPanel(Box box) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  const ::Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), box.left, box.top, box.width(), box.height(), 0, 0,
                                         0x303030);
  // The type and strut are set before the window is mapped, so the window manager finds them when
  // it first handles the panel.
  const Atom dock = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False);
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&dock), 1);
  // Left, right, top, bottom, then the start and end of each: the top strip over the box.
  const long strut[12] = {0, 0, box.bottom, 0, 0, 0, 0, 0, box.left, box.right - 1, 0, 0};
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(strut), 12);
  XMapWindow(d, w);
  XSync(d, False);
  display_ = d;
  window_ = w;
}

TopPanel::~TopPanel() {
  if (!display_) return;
  auto* d = static_cast<Display*>(display_);
  XDestroyWindow(d, window_);
  XSync(d, False);
  XCloseDisplay(d);
}

std::optional<Box> work_area() {
  Connection c;
  if (!c.d) return std::nullopt;
  const auto current = property(c.d, DefaultRootWindow(c.d), "_NET_CURRENT_DESKTOP", XA_CARDINAL, 1);
  const auto areas = property(c.d, DefaultRootWindow(c.d), "_NET_WORKAREA", XA_CARDINAL);
  // The work area list holds x, y, width and height for each desktop, so desktop 1 starts at index
  // 4. Without a current desktop the first is taken.
  const std::size_t at = 4 * (current.empty() ? 0 : current.front());
  if (areas.size() < at + 4) return std::nullopt;
  const int x = static_cast<int>(areas[at]), y = static_cast<int>(areas[at + 1]);
  return Box{x, y, x + static_cast<int>(areas[at + 2]), y + static_cast<int>(areas[at + 3])};
}

MonitorLayout::MonitorLayout(Box box) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  // Stored before the checks below, so the destructor closes the connection even when no monitor
  // is set; ok() looks at name_ instead.
  display_ = d;
  const ::Window root = DefaultRootWindow(d);
  XRRScreenResources* resources = XRRGetScreenResources(d, root);
  if (!resources || resources->noutput < 1) {
    if (resources) XRRFreeScreenResources(resources);
    return;
  }
  // A monitor given the screen's one output takes the place of the monitor that had it.
  XRRMonitorInfo* monitor = XRRAllocateMonitor(d, 1);
  monitor->name = XInternAtom(d, "velmora-test", False);
  monitor->primary = True;
  monitor->x = box.left;
  monitor->y = box.top;
  monitor->width = box.width();
  monitor->height = box.height();
  // 25.4 mm per inch over 96 dots, kept in integers: 1920 pixels give 508 mm.
  monitor->mwidth = box.width() * 254 / 960;  // 96 dpi
  monitor->mheight = box.height() * 254 / 960;
  monitor->outputs[0] = resources->outputs[0];
  XRRSetMonitor(d, root, monitor);
  XSync(d, False);
  // Copied before the monitor is freed; the destructor needs it to delete the monitor.
  name_ = monitor->name;
  XRRFreeMonitors(monitor);
  XRRFreeScreenResources(resources);
}

MonitorLayout::~MonitorLayout() {
  if (!display_) return;
  auto* d = static_cast<Display*>(display_);
  // The server gives the output its own monitor again.
  if (name_) XRRDeleteMonitor(d, DefaultRootWindow(d), name_);
  XSync(d, False);
  XCloseDisplay(d);
}

namespace {
// A window manager following the EWMH convention sets this property on the root window, so its
// presence shows that one has taken charge.
bool window_manager_up() {
  Connection c;
  return c.d && !property(c.d, DefaultRootWindow(c.d), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, 1).empty();
}
}  // namespace

OwnScreen::OwnScreen(int width, int height, bool window_manager) {
  if (const char* earlier = std::getenv("DISPLAY")) earlier_ = earlier;
  // Sessions of other users of this machine may not share this one's lock files, only its
  // sockets: a display number far from theirs, and another one when it is taken all the same.
  std::random_device seed;
  std::uniform_int_distribution<int> pick(200, 899);
  // Each failed attempt is retried with a new random number, up to five times. The last failure's
  // processes stay in place until stop(), so output() can still show what they wrote.
  for (int attempt = 0; attempt < 5 && !up_; ++attempt) up_ = start(pick(seed), width, height, window_manager);
}

// Clears what an earlier attempt left, then goes step by step: server ready, DISPLAY switched,
// size confirmed, window manager running. False at any step lets the constructor try again.
bool OwnScreen::start(int display, int width, int height, bool window_manager) {
  stop();
  const std::string name = ":" + std::to_string(display);
  server_ = std::make_unique<Child>(
      std::vector<std::string>{"/usr/bin/Xvfb", name, "-displayfd", "1", "-screen", "0",
                               std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp"},
      std::map<std::string, std::string>{});
  // The number comes once the server takes connections; a busy machine can take a while.
  const std::regex ready("(?:^|\\n)" + std::to_string(display) + "\\n");
  if (!wait_until([&] { return std::regex_search(server_->output(), ready) || server_->wait(0ms).has_value(); }, 30s) ||
      server_->wait(0ms).has_value() || server_->output().find("already running") != std::string::npos)
    return false;
  ::setenv("DISPLAY", name.c_str(), 1);
  // Tells stop() that DISPLAY has to be put back.
  switched_ = true;
  // Connects through DISPLAY and compares the size, so a different server answering under this
  // number is noticed unless its size is the same.
  const auto own_size = [&] {
    Connection c;
    return c.d && DisplayWidth(c.d, DefaultScreen(c.d)) == width && DisplayHeight(c.d, DefaultScreen(c.d)) == height;
  };
  if (!wait_until(own_size, 5s)) return false;
  if (!window_manager) return true;
  // As the session's: its key bindings left out, so that every key press reaches the programs.
  static const test_support::TempFolder folder{"velmora-screen"};
  // The folder is static, so it outlives this object and is shared by later screens in the
  // process, each writing the file anew.
  const auto config = folder.path() / "openbox.xml";
  run_shell("sed '/<keyboard>/,/<\\/keyboard>/c\\<keyboard/>' /etc/xdg/openbox/rc.xml >'" + config.string() + "'");
  window_manager_ = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/openbox", "--config-file", config.string()},
                                            std::map<std::string, std::string>{});
  return wait_until(window_manager_up, 30s);
}

// The window manager goes first because it is a client of the server. Calling this again, or with
// nothing started, does nothing, so both start() and the destructor may call it.
void OwnScreen::stop() {
  if (window_manager_) window_manager_->terminate();
  if (server_) server_->terminate();
  window_manager_.reset();
  server_.reset();
  if (switched_) ::setenv("DISPLAY", earlier_.c_str(), 1);
  switched_ = false;
}

std::string OwnScreen::output() const {
  return "server:\n" + (server_ ? server_->output() : "") + "\nwindow manager:\n" +
         (window_manager_ ? window_manager_->output() : "");
}

OwnScreen::~OwnScreen() { stop(); }

}  // namespace velmora::e2e
