#pragma once
// The shared dictation record: the live settings copy, the last dictation and the busy flag.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "apps/desktop/settings/settings.hpp"
#include "core/common/guarded.hpp"

namespace velmora::shell {
class App;
}

namespace velmora::dictation {

struct LastDictation {
  std::string text;
  std::int64_t at = 0;  // Unix seconds
};

struct Dictation {
  explicit Dictation(settings::Settings initial) : settings(std::move(initial)) {}

  Guarded<settings::Settings> settings;          // the settings lock
  std::mutex active;                             // the active-dictation lock
  Guarded<std::optional<LastDictation>> last;    // the last-dictation lock
  std::atomic<bool> busy{false};
};

// A copy of the live settings.
settings::Settings current_settings(shell::App& app);
void replace_settings(shell::App& app, settings::Settings next);

// The dictation lifecycle, driven by the hotkeys.
bool dictation_running(shell::App& app);
void start_dictation(shell::App& app);
void stop_dictation(shell::App& app);
void flip_dictation(shell::App& app);

// Drops a running dictation and unloads the speech model (on the exit event).
void cancel_dictation(shell::App& app);

// Loads the selected speech model in the background; failures are dropped.
void preload_model(shell::App& app);

}  // namespace velmora::dictation
