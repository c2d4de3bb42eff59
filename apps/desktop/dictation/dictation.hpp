#pragma once
// The shared dictation record and the lifecycle of one dictation: start on the hotkey,
// stop (which hands the recording to the finishing task), flip the Enter choice, cancel at exit.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "apps/desktop/correct/corrector.hpp"
#include "apps/desktop/dictation/live.hpp"
#include "apps/desktop/platform/front_app.hpp"
#include "apps/desktop/settings/settings.hpp"
#include "core/audio/recorder.hpp"
#include "core/common/guarded.hpp"
#include "core/model/speech_model.hpp"
#include "shell/devices/audio_input.hpp"

namespace velmora::shell {
class App;
}

namespace velmora::dictation {

struct LastDictation {
  std::string text;
  std::uint64_t at = 0;  // Unix seconds
};

struct ActiveDictation {
  audio::Recorder recorder;
  platform::FrontAppAnswer front_app;
  std::chrono::steady_clock::time_point started;
  std::optional<LiveTranscription> live;
  bool flipped = false;
};

struct Dictation {
  // Dictation::new: the shared HTTP client keeps idle connections 300 s.
  explicit Dictation(settings::Settings initial);

  app::correct::SharedHttpClient client;
  Guarded<settings::Settings> settings;            // the settings lock
  std::mutex active_lock;                          // the active-dictation lock
  std::optional<ActiveDictation> active;           //   guarded by it
  model::ModelCache model_cache;                   // the model-cache lock inside
  Guarded<std::optional<LastDictation>> last;      // the last-dictation lock
  std::atomic<bool> busy{false};
  std::shared_ptr<audio::AudioInput> audio_input = devices::system_audio_input();
};

// A copy of the live settings.
settings::Settings current_settings(shell::App& app);
void replace_settings(shell::App& app, settings::Settings next);

bool dictation_running(shell::App& app);
void start_dictation(shell::App& app);
void stop_dictation(shell::App& app);
void flip_dictation(shell::App& app);
// Drops a running dictation and unloads the speech model (on the exit event).
void cancel_dictation(shell::App& app);

// Where models live and which one is selected, for loading through the record's cache.
model::ModelSource model_source(shell::App& app);
Result<model::SpeechModel> ensure_model_loaded(shell::App& app);
// Loads the selected speech model in the background; failures are dropped.
void preload_model(shell::App& app);

// What the correction reads of the settings.
app::correct::CorrectionSettings correction_settings(const settings::Settings& settings);
// Whether Enter follows the insertion: the first rule for the front application, else the
// default; inverted when flipped.
bool enter_choice(const settings::Settings& settings, const std::optional<settings::FrontApp>& front_app,
                  bool flipped);

}  // namespace velmora::dictation
