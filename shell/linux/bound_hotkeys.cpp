#include "shell/linux/bound_hotkeys.hpp"

#include "shell/linux/hotkey_actions.hpp"
#include "shell/log.hpp"

namespace velmora::shell {
namespace {
constexpr std::string_view kLog = "mirel_lib";
}

std::vector<std::string> sway_bindings(const KeyTrigger& trigger, const std::string& down_command,
                                       const std::string& up_command) {
  std::string keys;
  if (trigger.super) keys += "Mod4+";
  if (trigger.ctrl) keys += "Ctrl+";
  if (trigger.alt) keys += "Alt+";
  if (trigger.shift) keys += "Shift+";
  keys += trigger.keysym;
  // The command holds no single quote, so that it can stand in sway's single quotes. A held key
  // would run the press again at the key repeat's pace, and a second press ends the dictation.
  return {"bindsym --no-repeat " + keys + " exec '" + down_command + "'", "bindsym --release " + keys + " exec '" + up_command + "'"};
}

Status BoundHotkeys::register_hotkey(const ParsedHotkey& hotkey) {
  return on_main_thread(backend_, [this, hotkey]() -> Status {
  if (holds(hotkey)) return fail("the hotkey is already registered");
  const std::string down = command_(kHotkeyPressMethod, hotkey);
  const std::string up = command_(kHotkeyReleaseMethod, hotkey);
  if (down.empty()) return fail("no session bus for the desktop's key bindings");
  registered_.push_back(hotkey);
  const std::string text = hotkey_text(hotkey);
  auto trigger = key_trigger(hotkey);
  if (kind_ == SessionKind::wlroots && trigger) {
    for (const auto& line : sway_bindings(trigger.value(), down, up)) log::info(kLog, "hotkey {}: {}", text, line);
  } else {
    log::info(kLog, "hotkey {}: bind the press to: {}", text, down);
    log::info(kLog, "hotkey {}: bind the release to: {}", text, up);
  }
  return {};
  });
}

Status BoundHotkeys::unregister_all() {
  return on_main_thread(backend_, [this]() -> Status {
    registered_.clear();
    return {};
  });
}

bool BoundHotkeys::holds(const ParsedHotkey& hotkey) const {
  for (const auto& r : registered_)
    if (r == hotkey) return true;
  return false;
}

}  // namespace velmora::shell
