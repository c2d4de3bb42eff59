#pragma once
// The four global hotkeys: registration from the settings, and what a press or release does.
#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/lib/turns.hpp"
#include "apps/desktop/settings/settings.hpp"
#include "core/common/result.hpp"
#include "shell/hotkeys.hpp"

namespace velmora::shell {
class App;
}

namespace velmora::lib {

struct HotkeySlots {
  std::optional<shell::ParsedHotkey> hotkey;
  std::optional<shell::ParsedHotkey> toggleKey;
  std::optional<shell::ParsedHotkey> flipKey;
  std::optional<shell::ParsedHotkey> feedbackKey;
  std::optional<settings::Mode> active;  // the kind of hotkey that started the running dictation
  bool paused = false;
};

struct Hotkeys {
  std::mutex mutex;
  HotkeySlots slots;
};

// Every registration run and every apply of settings, one after the other, process-wide: a run
// that waits for the desktop holds back the changes after it. Taken before the Hotkeys mutex.
// Main thread.
Turns& settings_turns();

// The outcome of a registration or an apply, on the main thread.
using Done = std::function<void(Status)>;

void register_hotkey(shell::App& app, const std::string& text,
                     std::function<void(Result<std::optional<shell::ParsedHotkey>>)> answered);
// Registers the four hotkeys of `settings` in its turn of settings_turns().
void register_hotkeys(shell::App& app, const settings::Settings& settings, Done done);
// The same inside a turn that the caller holds.
void register_hotkeys_now(shell::App& app, const settings::Settings& settings, Done done);
void on_shortcut(shell::App& app, const shell::ParsedHotkey& hotkey, shell::HotkeyState state);
void on_dictation_hotkey(shell::App& app, settings::Mode kind, bool down);
// Pausing answers at once; resuming once the hotkeys are registered again.
void pause_hotkeys(shell::App& app, bool paused, Done done);

// The modifier names of hotkey texts, one bit each.
struct ModifierFlag {
  std::string_view name;
  std::uint32_t bit;
};
inline constexpr std::array<ModifierFlag, 5> MODIFIER_FLAGS{{
    {"Fn", 0x800000},
    {"Ctrl", 0x40000},
    {"Alt", 0x80000},
    {"Shift", 0x20000},
    {"Super", 0x100000},
}};

struct ModifierOnly {
  bool only = false;
  std::uint32_t bits = 0;  // the union of the tokens' bits (what was collected so far when not)
};
// Whether the text names modifiers alone: two or more, or Fn by itself.
ModifierOnly is_modifier_only(std::string_view text);

// Whether `hotkey` may be used beside `other` (the other dictation hotkey): the first refusal
// text, or the service's parse message; nothing is registered.
Status check_hotkey(shell::GlobalHotkeys& service, const std::string& hotkey, const std::optional<std::string>& other);
Status check_hotkey(shell::App& app, const std::string& hotkey, const std::optional<std::string>& other);
// Whether the system keeps the Fn key for itself; it never does here.
bool fn_key_taken();

}  // namespace velmora::lib
