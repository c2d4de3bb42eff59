#pragma once
// Key presses through the virtual-keyboard protocol (wlroots compositors): a keyboard of our
// own on the compositor's seat, with a keymap of our own that holds exactly the keys we send,
// so the keys mean the same under every layout the user has.
#include <memory>
#include <string_view>

#include "core/common/result.hpp"
#include "shell/devices/keyboard.hpp"

namespace velmora::devices {

// On a connection of its own to the compositor of WAYLAND_DISPLAY.
Result<std::unique_ptr<Keyboard>> make_virtual_keyboard();
// The same with another XKB keymap whose Return, Control and v keys sit where a PC keyboard
// has them; tests play the user's own keyboard with it.
Result<std::unique_ptr<Keyboard>> make_virtual_keyboard_with_keymap(std::string_view keymap);

}  // namespace velmora::devices
