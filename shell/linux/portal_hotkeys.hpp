#pragma once
// Hotkeys through the GlobalShortcuts portal of xdg-desktop-portal (KDE Plasma 5.27+,
// GNOME 48+, Hyprland): one session for the program's life, bound again with the whole set
// once per registration run (a desktop may ask the user at each bind); each hotkey is a shortcut whose id is its text and whose preferred
// trigger is its combination in the portal's form. Activated and Deactivated are the press
// and the release, whatever keys the user gave the shortcut in the desktop's own dialog.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "shell/devices/linux/bus_subscription.hpp"
#include "shell/devices/linux/gobject_ptr.hpp"
#include "shell/linux/session_hotkeys.hpp"

namespace velmora::shell {

// A hotkey's failure when the desktop answered the bind without it.
inline constexpr const char* kNotBound = "the desktop did not bind the shortcut";

// The combination as the portal writes triggers: "CTRL+ALT+space".
std::string portal_trigger(const KeyTrigger& trigger);

class PortalHotkeys final : public SessionHotkeys {
 public:
  PortalHotkeys(Backend& backend, std::string product_name);
  ~PortalHotkeys() override;

  // Creates the program's session, once, and hands `opened` the outcome on the main thread: a
  // portal that cannot serve the desktop fails here. Main thread.
  void open(std::function<void(Status)> opened);

  void register_hotkeys(const std::vector<ParsedHotkey>& hotkeys, RegistrationAnswers answered) override;
  Status unregister_all() override;
  bool holds(const ParsedHotkey& hotkey) const override;

 private:
  using Bound = std::function<void(Result<std::vector<std::string>>)>;
  // Binds the whole set in one request; `bound` gets the ids the desktop bound.
  void bind(const std::vector<ParsedHotkey>& hotkeys, Bound bound);
  void on_signal(const char* signal, GVariant* parameters);
  // Logs the keys the desktop gave each shortcut (or only the one with the id `only`).
  void log_triggers(GVariant* shortcuts, const std::string& only);

  Backend& backend_;
  std::string product_;
  glib::GObjectPtr<GDBusConnection> bus_;
  std::string session_;  // the session's object path once created
  glib::BusSubscription signals_;
  std::vector<ParsedHotkey> registered_;  // main thread
  // The portal's answers may come after this has gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>();
};

}  // namespace velmora::shell
