#pragma once
// Hotkeys through KDE's own global shortcut service (kglobalaccel on the session bus): each
// hotkey is an action of the program's component whose key is its combination; the service
// reports its press and its release. Used on Plasma where the GlobalShortcuts portal binds
// nothing (Plasma 5.27 behind portal 1.16).
#include <atomic>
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

class KdeShortcuts final : public SessionHotkeys {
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

// The hotkeys of a Plasma session: the portal's where its first registration run binds any;
// when the portal answers that run without binding a single shortcut, KDE's service holds them
// from then on. A portal that refuses stays the route.
class PlasmaHotkeys final : public SessionHotkeys {
 public:
  PlasmaHotkeys(std::unique_ptr<SessionHotkeys> portal, std::unique_ptr<SessionHotkeys> kde);

  Status register_hotkey(const ParsedHotkey& hotkey) override { return register_hotkeys({hotkey}).front(); }
  std::vector<Status> register_hotkeys(const std::vector<ParsedHotkey>& hotkeys) override;
  Status unregister_all() override { return route().unregister_all(); }
  bool holds(const ParsedHotkey& hotkey) const override { return route().holds(hotkey); }
  void release_at_quit() override { route().release_at_quit(); }

 private:
  SessionHotkeys& route() const { return kde_route_ ? *kde_ : *portal_; }
  std::unique_ptr<SessionHotkeys> portal_;
  std::unique_ptr<SessionHotkeys> kde_;
  std::atomic<bool> kde_route_ = false;  // also read on the main thread, at the quit
  bool decided_ = false;  // under the registration lock of the callers
};

}  // namespace velmora::shell
