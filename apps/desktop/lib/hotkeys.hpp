#pragma once
// The four global hotkeys: registration from the settings, and what a press or release does.
#include <mutex>
#include <optional>
#include <string>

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

// Serialises every registration, process-wide; taken before the Hotkeys mutex.
std::mutex& registration_lock();

Result<std::optional<shell::ParsedHotkey>> register_hotkey(shell::App& app, const std::string& text);
Status register_hotkeys(shell::App& app, const settings::Settings& settings);
void on_shortcut(shell::App& app, const shell::ParsedHotkey& hotkey, shell::HotkeyState state);
void on_dictation_hotkey(shell::App& app, settings::Mode kind, bool down);
Status pause_hotkeys(shell::App& app, bool paused);

}  // namespace velmora::lib
