/*
 * Walks the X window tree depth first from the default root and keeps the largest window whose
 * UTF-8 title equals the one asked for. Each lookup opens its own display connection, and the
 * recursion shares one best match by reference.
 */
#include "tests/e2e/x_titles.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace velmora::e2e {
namespace {

std::optional<std::string> utf8_title(Display* d, ::Window w) {
  const Atom name = XInternAtom(d, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length 1024 counts 32-bit units, so at most 4096 bytes of title are read. A missing
  // property still returns Success, which is why null data is tested too.
  if (XGetWindowProperty(d, w, name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) != Success ||
      data == nullptr)
    return std::nullopt;
  std::string title(reinterpret_cast<char*>(data), count);
  XFree(data);
  return title;
}

void search(Display* d, ::Window w, const std::string& title, std::optional<XWindowInfo>& best) {
  if (utf8_title(d, w) == title) {
    XWindowAttributes a{};
    XGetWindowAttributes(d, w, &a);
    int x = 0, y = 0;
    ::Window child;
    // The attributes give a position relative to the parent; this turns it into root coordinates.
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    if (!best || a.width * a.height > best->width * best->height)
      best = XWindowInfo{a.map_state == IsViewable, x, y, a.width, a.height};
  }
  ::Window root, parent, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &count)) return;
  for (unsigned i = 0; i < count; ++i) search(d, children[i], title, best);
  if (children) XFree(children);
}

}  // namespace

std::optional<XWindowInfo> find_window_utf8(const std::string& title) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return std::nullopt;
  std::optional<XWindowInfo> best;
  search(d, DefaultRootWindow(d), title, best);
  XCloseDisplay(d);
  return best;
}

}  // namespace velmora::e2e
