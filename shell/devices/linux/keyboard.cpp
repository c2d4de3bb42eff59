#include "shell/devices/keyboard.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
// Xlib defines Status as a macro; ours is a type.
#undef Status

#include "shell/devices/linux/portal_keyboard.hpp"
#include "shell/devices/linux/virtual_keyboard.hpp"
#include "shell/devices/linux/xtest_keyboard.hpp"
#include "shell/devices/routes.hpp"

namespace velmora::devices {
namespace {

// The desktop may first ask the user whether the program may type; as long as it waits for
// other dialogs of the desktop.
constexpr auto kPortalAnswerWait = std::chrono::seconds(30);

// Whether the window manager names an active X11 window: in a Wayland session an Xwayland
// window has the focus then, and XTest's keys reach it without asking the user.
bool x11_window_active() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  bool named = false;
  if (XGetWindowProperty(display, DefaultRootWindow(display), active, 0, 1, False, XA_WINDOW, &type, &format, &count,
                         &left, &data) == Success &&
      data) {
    named = type == XA_WINDOW && format == 32 && count == 1 && *reinterpret_cast<unsigned long*>(data) != None;
  }
  if (data) XFree(data);
  XCloseDisplay(display);
  return named;
}

}  // namespace

Result<std::unique_ptr<Keyboard>> make_keyboard() {
  switch (device_routes().keyboard) {
    case KeyboardRoute::virtual_keyboard: return make_virtual_keyboard();
    case KeyboardRoute::remote_desktop:
      if (!x11_window_active()) return make_portal_keyboard();
      break;
    case KeyboardRoute::xtest: break;
  }
  return make_xtest_keyboard();
}

void prepare_keyboard() {
  const DeviceRoutes& routes = device_routes();
  if (routes.keyboard != KeyboardRoute::remote_desktop || x11_window_active()) return;
  // Where the desktop asks at the first paste, this is where a dictation asks again.
  if (routes.typing_consent == TypingConsent::first_paste) ask_for_portal_keyboard();
  wait_for_portal_keyboard(kPortalAnswerWait);
}

void ask_to_type() {
  const DeviceRoutes& routes = device_routes();
  if (routes.keyboard != KeyboardRoute::remote_desktop || routes.typing_consent != TypingConsent::dictation_start ||
      x11_window_active())
    return;
  ask_for_portal_keyboard();
}

}  // namespace velmora::devices
