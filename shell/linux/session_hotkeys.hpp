#pragma once
// What every hotkey service of a session kind shares: the hotkey texts and their parse, and
// the question the hotkey methods on the bus ask (is this hotkey registered now?).
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/hotkeys.hpp"

namespace velmora::shell {

class Backend;

// Runs `job` on the main thread, where the services keep their state, and waits for it.
Status on_main_thread(Backend& backend, std::function<Status()> job);

// A hotkey text ("Ctrl+Alt+Space") as the services parse it: X modifier masks and the X key
// code of the physical key (its Linux event code plus 8), whatever the session.
Result<ParsedHotkey> parse_hotkey_text(std::string_view text);
// The text of a parsed hotkey, modifiers in the order Ctrl, Alt, Shift, Super.
std::string hotkey_text(const ParsedHotkey& hotkey);

struct KeyTrigger {
  bool ctrl = false, alt = false, shift = false, super = false;
  std::string keysym;  // what the keyboard layout puts on the key now ("space", "a", "F9")
};
// The combination in the layout's key names, for desktops that bind by key name; fails
// when the layout puts nothing on the key. Main thread (GDK's key map).
Result<KeyTrigger> key_trigger(const ParsedHotkey& hotkey);

class SessionHotkeys : public GlobalHotkeys {
 public:
  Result<ParsedHotkey> parse(std::string_view text) override { return parse_hotkey_text(text); }
  // Whether the hotkey is registered now. Main thread.
  virtual bool holds(const ParsedHotkey& hotkey) const = 0;
  // The program quits: what the desktop keeps for us beyond our end goes. Main thread.
  virtual void release_at_quit() {}
};

// A service that registers each hotkey by itself, at once.
class DirectHotkeys : public SessionHotkeys {
 public:
  virtual Status register_hotkey(const ParsedHotkey& hotkey) = 0;
  void register_hotkeys(const std::vector<ParsedHotkey>& hotkeys, RegistrationAnswers answered) override {
    std::vector<Status> answers;
    for (const auto& hotkey : hotkeys) answers.push_back(register_hotkey(hotkey));
    answered(std::move(answers));
  }
};

}  // namespace velmora::shell
