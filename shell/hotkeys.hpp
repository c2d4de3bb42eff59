#pragma once
// The global-hotkey service: system-wide key combinations with press and release events.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/result.hpp"

namespace velmora::shell {

// A parsed combination in the service's own encoding: X modifier mask and X key code.
struct ParsedHotkey {
  std::uint32_t modifiers = 0;
  std::uint8_t key = 0;
  std::uint32_t id = 0;  // derived from modifiers and key
  bool operator==(const ParsedHotkey&) const = default;
};

enum class HotkeyState { pressed, released };

using HotkeyHandler = std::function<void(const ParsedHotkey&, HotkeyState)>;

// A registration run's answers, one for each hotkey in the run's order.
using RegistrationAnswers = std::function<void(std::vector<Status>)>;

class GlobalHotkeys {
 public:
  virtual ~GlobalHotkeys() = default;
  // "Ctrl+Alt+Space", "Ctrl+Shift+KeyP": modifier names, then one W3C key code, which names
  // a place on the keyboard (the key the user pressed), not what the layout prints on it.
  virtual Result<ParsedHotkey> parse(std::string_view text) = 0;
  // Registers one registration run's hotkeys and hands `answered` their answers on the main
  // thread: at once from a service that decides by itself, once the desktop has answered from
  // one that asks the desktop, which may first ask the user (the main loop runs meanwhile). A
  // service that asks the desktop asks once for the whole set. Main thread.
  virtual void register_hotkeys(const std::vector<ParsedHotkey>& hotkeys, RegistrationAnswers answered) = 0;
  virtual Status unregister_all() = 0;
};

}  // namespace velmora::shell
