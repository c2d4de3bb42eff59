#include "shell/devices/foreground_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status
#undef Bool
#undef None
#undef True
#undef False

#include <sys/types.h>

#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "shell/devices/linux/kwin_foreground.hpp"
#include "shell/devices/linux/sway_ipc.hpp"
#include "shell/devices/routes.hpp"

namespace velmora::devices {
namespace {

struct DisplayClose {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayClose>;

struct XFreeDeleter {
  void operator()(unsigned char* p) const { XFree(p); }
};
using XData = std::unique_ptr<unsigned char, XFreeDeleter>;

constexpr ::Window kNoWindow = 0;

// One 32-bit item of a window property of the given type, or nothing.
std::optional<unsigned long> cardinal_property(Display* display, ::Window window, Atom property, Atom type) {
  Atom actual_type = 0;
  int actual_format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* raw = nullptr;
  const int status = XGetWindowProperty(display, window, property, 0, 1, 0, type, &actual_type, &actual_format,
                                        &count, &remaining, &raw);
  XData data(raw);
  if (status != Success || actual_type != type || actual_format != 32 || count < 1 || !data) return std::nullopt;
  // Format-32 items come as longs whatever the width of long.
  return *reinterpret_cast<unsigned long*>(data.get());
}

// Errors of a query about a window that has just gone away must not end the program.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

std::optional<::Window> active_window(Display* display) {
  const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", 0);
  auto value = cardinal_property(display, DefaultRootWindow(display), active, XA_WINDOW);
  if (value && *value != kNoWindow) return static_cast<::Window>(*value);
  ::Window focus = kNoWindow;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  // PointerRoot (1) and None (0) name no window of an application.
  if (focus == kNoWindow || focus == PointerRoot) return std::nullopt;
  return focus;
}

// The process id of `window` or of the nearest ancestor that carries one (the focus often
// sits on a child window of the application's top-level window).
std::optional<pid_t> window_pid(Display* display, ::Window window) {
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", 0);
  const ::Window root = DefaultRootWindow(display);
  for (int depth = 0; window != kNoWindow && window != root && depth < 64; ++depth) {
    if (auto pid = cardinal_property(display, window, pid_atom, XA_CARDINAL); pid && *pid != 0)
      return static_cast<pid_t>(*pid);
    ::Window root_return = kNoWindow;
    ::Window parent = kNoWindow;
    ::Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(display, window, &root_return, &parent, &children, &n)) return std::nullopt;
    if (children) XFree(children);
    window = parent;
  }
  return std::nullopt;
}

// The WM_CLASS names of `window` or of the nearest ancestor that carries them.
std::vector<std::string> window_class(Display* display, ::Window window) {
  const ::Window root = DefaultRootWindow(display);
  for (int depth = 0; window != kNoWindow && window != root && depth < 64; ++depth) {
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint)) {
      std::vector<std::string> names;
      for (char* name : {hint.res_name, hint.res_class}) {
        if (name && *name) names.emplace_back(name);
        if (name) XFree(name);
      }
      if (!names.empty()) return names;
    }
    ::Window root_return = kNoWindow;
    ::Window parent = kNoWindow;
    ::Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(display, window, &root_return, &parent, &children, &n)) return {};
    if (children) XFree(children);
    window = parent;
  }
  return {};
}

struct X11Foreground {
  std::optional<pid_t> pid;
  std::vector<std::string> window_class;
};

// The process behind the active X11 window (in a Wayland session, an Xwayland window only).
X11Foreground x11_foreground() {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return {};
  auto* previous = XSetErrorHandler(&ignore_errors);
  X11Foreground found;
  if (auto window = active_window(display.get())) {
    found.pid = window_pid(display.get(), *window);
    found.window_class = window_class(display.get(), *window);
  }
  XSync(display.get(), 0);
  XSetErrorHandler(previous);
  return found;
}

// The process the compositor names as focused; none where only X11 can tell.
std::optional<pid_t> compositor_focused_pid(ForegroundRoute route) {
  switch (route) {
    case ForegroundRoute::sway: return sway_focused_pid();
    case ForegroundRoute::kwin: return kwin_active_pid();
    case ForegroundRoute::x11: break;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> executable_of(std::optional<pid_t> pid) {
  if (!pid || *pid <= 0) return std::nullopt;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(*pid) + "/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

// The compositor's process where it named one, else the active X11 window's; the window's
// class only when that window is the foreground one.
ForegroundWindow combine(std::optional<pid_t> compositor_pid, X11Foreground x11) {
  if (compositor_pid && compositor_pid != x11.pid) return {executable_of(compositor_pid), {}};
  return {executable_of(x11.pid), std::move(x11.window_class)};
}

}  // namespace

ForegroundWindow foreground_window() {
  const auto pid = compositor_focused_pid(device_routes().foreground);
  // The compositor named no process: an Xwayland window may still be the active one.
  return combine(pid, x11_foreground());
}

std::optional<std::filesystem::path> foreground_executable() { return foreground_window().executable; }

std::shared_future<ForegroundWindow> ask_foreground_window() {
  const ForegroundRoute route = device_routes().foreground;
  X11Foreground x11 = x11_foreground();
  auto answer = std::make_shared<std::promise<ForegroundWindow>>();
  auto future = answer->get_future().share();
  if (route == ForegroundRoute::x11) {
    answer->set_value(combine(std::nullopt, std::move(x11)));
    return future;
  }
  try {
    std::thread([route, x11, answer] { answer->set_value(combine(compositor_focused_pid(route), x11)); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the X11 answer rather than a wait on the caller's thread.
    answer->set_value(combine(std::nullopt, std::move(x11)));
  }
  return future;
}

}  // namespace velmora::devices
