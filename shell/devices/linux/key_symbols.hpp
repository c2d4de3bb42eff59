#pragma once
// The X key symbols of the keys the program types; the compositors' remote input takes them too.
#include <X11/X.h>
#include <X11/keysym.h>

#include "shell/devices/keyboard.hpp"

namespace velmora::devices {

inline KeySym keysym_of(Key key) {
  switch (key) {
    case Key::control: return XK_Control_L;
    case Key::shift: return XK_Shift_L;
    case Key::enter: return XK_Return;
    case Key::insert: return XK_Insert;
    case Key::v: return XK_v;
  }
  return NoSymbol;
}

}  // namespace velmora::devices
