#pragma once
// Hotkeys on GNOME without the portal's global shortcuts (GNOME 43-47): one entry each in
// the desktop's custom keyboard shortcuts, running the command that calls the program's
// hotkey method on the bus for a press. GNOME reports no release, so a hold hotkey acts as press to start,
// press again to stop. The entries go again when the hotkeys change and at the quit.
#include <functional>
#include <string>
#include <vector>

#include "shell/linux/bound_hotkeys.hpp"
#include "shell/linux/session_hotkeys.hpp"

namespace velmora::shell {

inline constexpr std::string_view kMediaKeysSchema = "org.gnome.settings-daemon.plugins.media-keys";
inline constexpr std::string_view kCustomKeybindingSchema = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
inline constexpr std::string_view kCustomKeybindingsPath = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/";

// GNOME's accelerator text for a combination ("<Control><Alt>space").
std::string gnome_accelerator(const KeyTrigger& trigger);

class GnomeShortcuts final : public DirectHotkeys {
 public:
  // `name` is the program's name shown in the desktop's list; `identifier` names our entries.
  GnomeShortcuts(Backend& backend, std::string name, std::string identifier, ActionCommand command);

  Status register_hotkey(const ParsedHotkey& hotkey) override;
  Status unregister_all() override;
  bool holds(const ParsedHotkey& hotkey) const override;
  void release_at_quit() override;

 private:
  Status remove_entries();

  Backend& backend_;
  std::string name_;
  std::string entry_prefix_;  // the path of our entries, without their number
  ActionCommand command_;
  std::vector<ParsedHotkey> registered_;  // main thread
};

}  // namespace velmora::shell
