#include "tests/e2e/screen.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace velmora::e2e {

using namespace std::chrono_literals;

ScreenGrab::ScreenGrab(Box box) : box_(box) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  if (XImage* image =
          XGetImage(d, DefaultRootWindow(d), box.left, box.top, box.width(), box.height(), AllPlanes, ZPixmap)) {
    pixels_.reserve(static_cast<std::size_t>(box.width()) * static_cast<std::size_t>(box.height()));
    for (int y = 0; y < box.height(); ++y) {
      for (int x = 0; x < box.width(); ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        pixels_.push_back({int((p >> 16) & 0xff), int((p >> 8) & 0xff), int(p & 0xff)});
      }
    }
    XDestroyImage(image);
  }
  XCloseDisplay(d);
}

std::optional<Box> ScreenGrab::bounds(const std::function<bool(Rgb)>& match, int* count) const {
  std::optional<Box> found;
  int n = 0;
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

Mouse::Mouse() : display_(XOpenDisplay(nullptr)) {}
Mouse::~Mouse() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

void Mouse::move(int x, int y) {
  auto* d = static_cast<Display*>(display_);
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XSync(d, False);
  std::this_thread::sleep_for(15ms);
}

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
  if (loader && gdk_pixbuf_loader_write(loader, bytes, size, nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
      DecodedPicture d{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), 0};
      const int stride = gdk_pixbuf_get_rowstride(pixbuf), channels = gdk_pixbuf_get_n_channels(pixbuf);
      const guchar* px = gdk_pixbuf_read_pixels(pixbuf);
      for (int y = 0; y < d.height; ++y) {
        for (int x = 0; x < d.width; ++x) {
          const guchar* p = px + y * stride + x * channels;
          d.matching += match({p[0], p[1], p[2]});
        }
      }
      out = d;
    }
  }
  if (loader) g_object_unref(loader);
  g_free(bytes);
  return out;
}

}  // namespace velmora::e2e
