#pragma once
// The hotkeys as actions of the application on the session bus (org.gtk.Actions on its
// object path): "hotkey-down" and "hotkey-up", each with a hotkey text. A desktop that runs
// a command for a key combination (GNOME's custom shortcuts, sway's bindsym) reaches the
// program through them; a text that is not registered now does nothing.
#include <string>
#include <string_view>
#include <vector>

#include <gio/gio.h>

#include "shell/devices/linux/gobject_ptr.hpp"
#include "shell/hotkeys.hpp"

namespace velmora::shell {

class Backend;
class SessionHotkeys;

inline constexpr std::string_view kHotkeyDownAction = "hotkey-down";
inline constexpr std::string_view kHotkeyUpAction = "hotkey-up";

// The command that activates `action` of the running program for `hotkey`.
std::string hotkey_action_command(std::string_view bus_name, std::string_view object_path, std::string_view action,
                                  const ParsedHotkey& hotkey);

class HotkeyActions {
 public:
  HotkeyActions(Backend& backend, GApplication* application, SessionHotkeys& hotkeys);
  ~HotkeyActions();
  HotkeyActions(const HotkeyActions&) = delete;
  HotkeyActions& operator=(const HotkeyActions&) = delete;

  // The command for `action` and `hotkey` on this program's bus name and path; empty without a bus.
  std::string command(std::string_view action, const ParsedHotkey& hotkey) const;

 private:
  void on_action(GSimpleAction* action, GVariant* parameter);

  Backend& backend_;
  GApplication* application_;
  SessionHotkeys& hotkeys_;
  std::vector<glib::GObjectPtr<GSimpleAction>> actions_;
};

}  // namespace velmora::shell
