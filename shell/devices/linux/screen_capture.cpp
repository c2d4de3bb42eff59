#include "shell/devices/screen_capture.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/extensions/Xrandr.h>
#include <X11/Xutil.h>
#undef Status
#undef Bool
#undef None
#undef True
#undef False
#undef min
#undef max

#include "shell/devices/linux/portal_screenshot.hpp"
#include "shell/devices/routes.hpp"

namespace velmora::devices {
namespace {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
struct ImageDestroyer {
  void operator()(XImage* image) const { XDestroyImage(image); }
};

// Errors on our own connection are noted here instead of reaching the process-wide handler,
// whose default ends the program. The hook is per connection, and a connection is used by
// one thread only.
thread_local bool x_error_seen = false;

int note_error(Display*, xError*, XExtCodes*, int* ret_code) {
  x_error_seen = true;
  *ret_code = 0;
  return 1;  // handled
}

unsigned shift_of(unsigned long mask) {
  unsigned shift = 0;
  while (mask != 0 && (mask & 1UL) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  const unsigned long value = (pixel & mask) >> shift_of(mask);
  const unsigned long max = mask >> shift_of(mask);
  return static_cast<std::uint8_t>(max == 255 ? value : value * 255 / max);
}

std::vector<MonitorRect> monitors_of(Display* display, Window root) {
  std::vector<MonitorRect> out;
  int count = 0;
  if (XRRMonitorInfo* info = XRRGetMonitors(display, root, 1, &count)) {
    for (int i = 0; i < count; ++i)
      out.push_back({info[i].x, info[i].y, info[i].width, info[i].height, info[i].primary != 0});
    XRRFreeMonitors(info);
  }
  if (out.empty()) {
    const int screen = DefaultScreen(display);
    out.push_back({0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen), true});
  }
  return out;
}

std::unique_ptr<Display, DisplayCloser> open_display() {
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
  if (!display) return display;
  if (XExtCodes* codes = XAddExtension(display.get())) XESetError(display.get(), codes->extension, &note_error);
  x_error_seen = false;
  return display;
}

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// The pointer on the root window; none when the server does not know it.
std::optional<Point> pointer_of(Display* display, Window root) {
  Window root_return = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(display, root, &root_return, &child, &rx, &ry, &wx, &wy, &mask)) return std::nullopt;
  return Point{rx, ry};
}

MonitorRect bounds_of(const std::vector<MonitorRect>& monitors) {
  std::int64_t left = monitors.front().x, top = monitors.front().y;
  std::int64_t right = left + monitors.front().width, bottom = top + monitors.front().height;
  for (const auto& m : monitors) {
    left = std::min<std::int64_t>(left, m.x);
    top = std::min<std::int64_t>(top, m.y);
    right = std::max<std::int64_t>(right, std::int64_t{m.x} + m.width);
    bottom = std::max<std::int64_t>(bottom, std::int64_t{m.y} + m.height);
  }
  return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), static_cast<std::int32_t>(right - left),
          static_cast<std::int32_t>(bottom - top), false};
}

// In a Wayland session the program's windows live in Xwayland, which mirrors the compositor's
// outputs as its monitors and knows the pointer while it is over one of its windows (where it
// last was otherwise); the picture itself comes from the desktop.
std::optional<ScreenImage> capture_through_desktop() {
  std::vector<MonitorRect> monitors;
  std::optional<Point> pointer;
  if (auto display = open_display()) {
    const Window root = DefaultRootWindow(display.get());
    pointer = pointer_of(display.get(), root);
    monitors = monitors_of(display.get(), root);
  }
  // No X server to say where the monitors are: the whole desktop.
  if (monitors.empty()) return capture_through_portal(std::nullopt);
  const auto chosen = pointer ? monitor_at(monitors, pointer->x, pointer->y) : primary_monitor(monitors);
  if (!chosen || monitors[*chosen].width <= 0 || monitors[*chosen].height <= 0) return std::nullopt;
  return capture_through_portal(monitors[*chosen], bounds_of(monitors));
}

std::optional<ScreenImage> capture_x11_root() {
  auto display = open_display();
  if (!display) return std::nullopt;

  const Window root = DefaultRootWindow(display.get());
  const Point pointer = pointer_of(display.get(), root).value_or(Point{});
  const auto monitors = monitors_of(display.get(), root);
  const auto chosen = monitor_at(monitors, pointer.x, pointer.y);
  if (!chosen) return std::nullopt;
  const MonitorRect m = monitors[*chosen];
  if (m.width <= 0 || m.height <= 0) return std::nullopt;

  // A rectangle reaching past the root window is an X error; refuse it up front.
  const int screen = DefaultScreen(display.get());
  if (m.x < 0 || m.y < 0 || std::int64_t{m.x} + m.width > DisplayWidth(display.get(), screen) ||
      std::int64_t{m.y} + m.height > DisplayHeight(display.get(), screen))
    return std::nullopt;

  std::unique_ptr<XImage, ImageDestroyer> image(XGetImage(display.get(), root, m.x, m.y,
                                                          static_cast<unsigned>(m.width),
                                                          static_cast<unsigned>(m.height), AllPlanes, ZPixmap));
  XSync(display.get(), 0);
  if (!image || x_error_seen || image->width != m.width || image->height != m.height) return std::nullopt;

  ScreenImage out;
  out.width = m.width;
  out.height = m.height;
  const std::size_t row_bytes = static_cast<std::size_t>(m.width) * 4;
  out.pixels.assign(row_bytes * static_cast<std::size_t>(m.height), 0);
  const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000 &&
                      image->green_mask == 0xff00 && image->blue_mask == 0xff;
  for (std::int32_t row = 0; row < m.height; ++row) {
    std::uint8_t* to = out.pixels.data() + row_bytes * static_cast<std::size_t>(row);
    if (direct) {
      // Already blue, green, red, pad: the rows only need their padding dropped.
      std::memcpy(to, image->data + static_cast<std::ptrdiff_t>(row) * image->bytes_per_line, row_bytes);
    } else {
      for (std::int32_t col = 0; col < m.width; ++col) {
        const unsigned long pixel = XGetPixel(image.get(), col, row);
        to[col * 4 + 0] = channel(pixel, image->blue_mask);
        to[col * 4 + 1] = channel(pixel, image->green_mask);
        to[col * 4 + 2] = channel(pixel, image->red_mask);
      }
    }
    // The pad byte of a 24-bit screen holds whatever was drawn there last: 0 under plain
    // windows, the alpha of windows with an alpha channel. A picture decoder that sees any
    // non-zero byte there takes them all for alpha, and the zeros, black mostly, come out
    // transparent. The screen is opaque, and the picture says so.
    for (std::size_t at = 3; at < row_bytes; at += 4) to[at] = 0xff;
  }
  return out;
}

}  // namespace

std::optional<ScreenImage> capture_monitor_under_pointer() {
  switch (device_routes().screen) {
    case ScreenRoute::portal: return capture_through_desktop();
    case ScreenRoute::x11: break;
  }
  return capture_x11_root();
}

}  // namespace velmora::devices
