#pragma once
// Global hotkeys on X11: XGrabKey on the root window (with every CapsLock/NumLock variant),
// key events read through GDK's event filter on the main thread.
#include <set>
#include <vector>

#include "shell/linux/session_hotkeys.hpp"

namespace velmora::shell {

class Backend;

// The Linux input event code of the physical key that a W3C key code names ("KeyA",
// "Digit1", "Space", "IntlRo", "BrowserBack", ...), or 0 for a name it does not know.
unsigned evdev_code_for(std::string_view code);
// The X key code of that key (the event code plus 8, whatever the layout), or 0.
unsigned x_keycode_for(std::string_view code);

class X11Hotkeys final : public DirectHotkeys {
 public:
  explicit X11Hotkeys(Backend& backend);
  ~X11Hotkeys() override;

  Status register_hotkey(const ParsedHotkey& hotkey) override;
  Status unregister_all() override;
  bool holds(const ParsedHotkey& hotkey) const override;

  // Called by the event filter; public for the filter's trampoline.
  void on_key(bool press, unsigned keycode, unsigned state);

 private:
  Backend& backend_;
  void* display_ = nullptr;  // Display*, GDK's own connection
  std::vector<ParsedHotkey> registered_;
  // Key codes of hotkeys now held down, and the hotkey each one pressed.
  std::vector<std::pair<unsigned, ParsedHotkey>> held_;
};

}  // namespace velmora::shell
