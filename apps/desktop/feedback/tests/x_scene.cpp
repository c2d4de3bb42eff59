/*
 * Paints coloured windows on the X screen, reads its size and moves its pointer. A patch holds its
 * own connection for as long as it lives, because the server destroys a client's windows when it
 * disconnects; the free functions close theirs before returning. Without a display nothing throws:
 * the patch stays unshown and the size is empty.
 */
#include "apps/desktop/feedback/tests/x_scene.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velmora::feedback::testing {

ColourPatch::ColourPatch(int x, int y, int width, int height, std::uint32_t rgb, int depth) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return;
  const int screen = DefaultScreen(d);
  XVisualInfo info;
  if (!XMatchVisualInfo(d, screen, depth, TrueColor, &info)) {
    XCloseDisplay(d);
    return;
  }
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = depth == 32 ? 0xff000000u | rgb : rgb;  // TrueColor: 0x[AA]RRGGBB
  // A 32-bit window under a 24-bit root needs its own border pixel and colormap; the inherited
  // ones would give BadMatch.
  attributes.border_pixel = 0;
  attributes.colormap = XCreateColormap(d, RootWindow(d, screen), info.visual, AllocNone);
  window_ = XCreateWindow(d, RootWindow(d, screen), x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                          0, depth, InputOutput, info.visual,
                          CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWColormap, &attributes);
  XMapRaised(d, window_);
  XSync(d, False);
  // Set last, so shown() stays false after either early return.
  display_ = d;
}

ColourPatch::~ColourPatch() {
  if (display_ == nullptr) return;
  auto* d = static_cast<Display*>(display_);
  XDestroyWindow(d, window_);
  XCloseDisplay(d);
}

std::optional<std::pair<int, int>> screen_size() {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return std::nullopt;
  std::pair<int, int> size{DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
  XCloseDisplay(d);
  return size;
}

void move_pointer(int x, int y) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return;
  XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
  XSync(d, False);
  XCloseDisplay(d);
}

}  // namespace velmora::feedback::testing
