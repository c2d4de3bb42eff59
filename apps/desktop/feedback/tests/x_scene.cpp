#include "apps/desktop/feedback/tests/x_scene.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velmora::feedback::testing {

ColourPatch::ColourPatch(int x, int y, int width, int height, std::uint32_t rgb) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return;
  const int screen = DefaultScreen(d);
  XVisualInfo info;
  if (!XMatchVisualInfo(d, screen, 24, TrueColor, &info)) {
    XCloseDisplay(d);
    return;
  }
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = rgb;  // TrueColor 24: 0xRRGGBB
  window_ = XCreateWindow(d, RootWindow(d, screen), x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                          0, CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel,
                          &attributes);
  XMapRaised(d, window_);
  XSync(d, False);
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
