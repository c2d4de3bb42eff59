/*
 * Sends key presses and releases through the X server's XTEST extension, and tells whether a
 * modifier is down. The keyboard keeps its connection for as long as it lives, while the modifier
 * check opens one for a single look at the key state.
 */
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// Xlib defines Status as a macro; ours is a type.
#undef Status

#include "shell/devices/linux/key_symbols.hpp"
#include "shell/devices/linux/xtest_keyboard.hpp"

namespace velmora::devices {
namespace {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

class XTestKeyboard final : public Keyboard {
 public:
  explicit XTestKeyboard(DisplayPtr display) : display_(std::move(display)) {}
  Status press(Key key) override { return send(key, true); }
  Status release(Key key) override { return send(key, false); }

 private:
  Status send(Key key, bool down) {
    // Looked up at each event, as the key code depends on the server's current keyboard mapping; 0
    // means no key produces the symbol.
    const KeyCode code = XKeysymToKeycode(display_.get(), keysym_of(key));
    if (code == 0) return fail("no key code for the key on this keyboard");
    if (!XTestFakeKeyEvent(display_.get(), code, down ? True : False, CurrentTime))
      return fail("the X server refused the key event");
    // Returns only once the server has processed the event, so a press is through before its
    // release is sent.
    XSync(display_.get(), False);
    return {};
  }
  DisplayPtr display_;
};

}  // namespace

Result<std::unique_ptr<Keyboard>> make_xtest_keyboard() {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return fail("cannot open the X display");
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display.get(), &event, &error, &major, &minor))
    return fail("the X server has no XTEST extension");
  return std::unique_ptr<Keyboard>(std::make_unique<XTestKeyboard>(std::move(display)));
}

// Nothing means the display could not be opened, which is not the same as no modifier held.
std::optional<bool> modifier_held() {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return std::nullopt;
  char keys[32] = {};
  XQueryKeymap(display.get(), keys);
  const KeySym groups[][2] = {
      {XK_Control_L, XK_Control_R}, {XK_Alt_L, XK_Alt_R}, {XK_Shift_L, XK_Shift_R}, {XK_Super_L, XK_Super_R}};
  for (const auto& group : groups)
    for (KeySym sym : group) {
      const KeyCode code = XKeysymToKeycode(display.get(), sym);
      // The map has one bit for each key code: 37 is bit 5 of byte 4.
      if (code != 0 && (keys[code / 8] & (1 << (code % 8)))) return true;
    }
  return false;
}

}  // namespace velmora::devices
