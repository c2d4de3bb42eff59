#pragma once
// The hotkeys as methods of the program on the session bus, at its object path: "Press" and
// "Release" of the interface named after its identifier plus ".Hotkeys", each taking a hotkey
// text. A desktop that runs a command for a key combination (GNOME's custom shortcuts, sway's
// bindsym) reaches the program through them; a text that is not registered now does nothing.
// Any program on the bus may call them, so only the routes whose bindings call them export them.
#include <memory>
#include <string>
#include <string_view>

#include <gio/gio.h>

#include "shell/devices/linux/gobject_ptr.hpp"
#include "shell/hotkeys.hpp"

namespace velmora::shell {

class Backend;
class SessionHotkeys;

inline constexpr std::string_view kHotkeyPressMethod = "Press";
inline constexpr std::string_view kHotkeyReleaseMethod = "Release";

// The command that calls `method` of the running program for `hotkey`.
std::string hotkey_action_command(std::string_view bus_name, std::string_view object_path, std::string_view method,
                                  const ParsedHotkey& hotkey);

class HotkeyActions {
 public:
  // Exports the methods on the application's bus connection; without one there are none.
  HotkeyActions(Backend& backend, GApplication* application, SessionHotkeys& hotkeys);
  ~HotkeyActions();
  HotkeyActions(const HotkeyActions&) = delete;
  HotkeyActions& operator=(const HotkeyActions&) = delete;

  // The command for `method` and `hotkey` on this program's bus name and path; empty without a bus.
  std::string command(std::string_view method, const ParsedHotkey& hotkey) const;

 private:
  struct NodeInfoDeleter {
    void operator()(GDBusNodeInfo* p) const { g_dbus_node_info_unref(p); }
  };
  void on_call(std::string_view method, GVariant* parameters, GDBusMethodInvocation* invocation);

  Backend& backend_;
  GApplication* application_;
  SessionHotkeys& hotkeys_;
  std::unique_ptr<GDBusNodeInfo, NodeInfoDeleter> node_;
  glib::GObjectPtr<GDBusConnection> bus_;
  guint registration_ = 0;
};

}  // namespace velmora::shell
