#pragma once
// Hotkeys through KDE's own global shortcut service (kglobalaccel on the session bus): each
// hotkey is an action of the program's component whose key is its combination; the service
// reports its press and its release. Used on Plasma where the GlobalShortcuts portal binds
// nothing (Plasma 5.27 behind portal 1.16).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "shell/devices/linux/bus_subscription.hpp"
#include "shell/devices/linux/gobject_ptr.hpp"
#include "shell/linux/session_hotkeys.hpp"

namespace velmora::shell {

// The combination as a Qt key code (modifier bits and the key), the form kglobalaccel takes;
// 0 for a key it has no code for.
std::int32_t qt_key(const KeyTrigger& trigger);
// A Qt key code as the desktop's settings write it ("Meta+F8"); the named keys by their X key
// symbol names.
std::string qt_key_text(std::int32_t key);
// Whether KDE's global shortcut service is on the session bus.
bool kde_shortcuts_present();

class KdeShortcuts final : public DirectHotkeys {
 public:
  // `component` names the program's shortcuts in the service (its application id).
  KdeShortcuts(Backend& backend, std::string component, std::string product_name);
  ~KdeShortcuts() override;

  Status register_hotkey(const ParsedHotkey& hotkey) override;
  Status unregister_all() override;
  bool holds(const ParsedHotkey& hotkey) const override;
  void release_at_quit() override;

 private:
  GVariant* action_id(const ParsedHotkey& hotkey) const;  // floating
  void deactivate_all();
  void on_signal(const char* signal, GVariant* parameters);

  Backend& backend_;
  std::string component_, product_;
  glib::GObjectPtr<GDBusConnection> bus_;
  glib::BusSubscription signals_;
  std::vector<ParsedHotkey> registered_;  // main thread
  std::vector<ParsedHotkey> held_down_;   // main thread: pressed and not yet released
};

}  // namespace velmora::shell
