#pragma once
// Key presses through XTest: they reach X11 windows (in a Wayland session, Xwayland's only).
#include <memory>

#include "core/common/result.hpp"
#include "shell/devices/keyboard.hpp"

namespace velmora::devices {

// On a display connection of its own.
Result<std::unique_ptr<Keyboard>> make_xtest_keyboard();

}  // namespace velmora::devices
