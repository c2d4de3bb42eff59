#pragma once
// Hotkeys that the user binds in the compositor's own configuration to the program's hotkey
// methods on the bus (sway: bindsym for the press, bindsym --release for the release). Nothing is
// registered with the desktop; each registration logs the lines to bind.
#include <functional>
#include <string>
#include <vector>

#include "shell/linux/session.hpp"
#include "shell/linux/session_hotkeys.hpp"

namespace velmora::shell {

using ActionCommand = std::function<std::string(std::string_view method, const ParsedHotkey& hotkey)>;

// sway's lines for the press and the release of `hotkey`.
std::vector<std::string> sway_bindings(const KeyTrigger& trigger, const std::string& down_command,
                                       const std::string& up_command);

class BoundHotkeys final : public DirectHotkeys {
 public:
  BoundHotkeys(Backend& backend, SessionKind kind, ActionCommand command)
      : backend_(backend), kind_(kind), command_(std::move(command)) {}

  Status register_hotkey(const ParsedHotkey& hotkey) override;
  Status unregister_all() override;
  bool holds(const ParsedHotkey& hotkey) const override;

 private:
  Backend& backend_;
  SessionKind kind_;
  ActionCommand command_;
  std::vector<ParsedHotkey> registered_;  // main thread
};

}  // namespace velmora::shell
