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

class GlobalHotkeys {
 public:
  virtual ~GlobalHotkeys() = default;
  // "Ctrl+Alt+Space", "Ctrl+Shift+KeyP": modifier names, then one W3C key code, which names
  // a place on the keyboard (the key the user pressed), not what the layout prints on it.
  virtual Result<ParsedHotkey> parse(std::string_view text) = 0;
  virtual Status register_hotkey(const ParsedHotkey& hotkey) = 0;
  // One registration run's hotkeys, with an answer for each in their order. A service that
  // asks the desktop for its shortcuts asks once for the whole set.
  virtual std::vector<Status> register_hotkeys(const std::vector<ParsedHotkey>& hotkeys) {
    std::vector<Status> answers;
    for (const auto& hotkey : hotkeys) answers.push_back(register_hotkey(hotkey));
    return answers;
  }
  virtual Status unregister_all() = 0;
};

}  // namespace velmora::shell
