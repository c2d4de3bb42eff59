/*
 * Runs one dictation at a time through the shared Dictation record. Starting fills record.active
 * with the recorder and the live transcription; stopping or cancelling swaps it out under
 * active_lock, so only one caller gets to end it. A stop hands the recording to a spawned task and
 * sets busy, and start_dictation turns away new dictations while busy is true. Slow work such as
 * joining threads is done after the lock is released.
 */
#include "apps/desktop/dictation/dictation.hpp"

#include <thread>

#include "apps/desktop/dictation/finish.hpp"
#include "apps/desktop/dictation/overlay.hpp"
#include "apps/desktop/platform/front_app.hpp"
#include "core/model/download.hpp"
#include "shell/app.hpp"
#include "shell/devices/keyboard.hpp"

namespace velmora::dictation {
namespace {
constexpr std::string_view kLog = "mirel_lib::dictation";

std::optional<std::string> language_of(const settings::Settings& s) { return s.language; }
}  // namespace

Dictation::Dictation(settings::Settings initial)
    : client(app::correct::make_shared_http_client()), settings(std::move(initial)) {}

settings::Settings current_settings(shell::App& app) { return app.state<Dictation>().settings.copy(); }

void replace_settings(shell::App& app, settings::Settings next) { app.state<Dictation>().settings.set(std::move(next)); }

bool dictation_running(shell::App& app) {
  auto& record = app.state<Dictation>();
  std::lock_guard lock(record.active_lock);
  return record.active.has_value();
}

app::correct::CorrectionSettings correction_settings(const settings::Settings& s) {
  return app::correct::CorrectionSettings{s.correct, s.provider, s.aiModel, s.aiAddress, s.words};
}

// The first matching rule wins, and the flip applies last. With a default of true, a rule of false
// for the front application and flipped set, the result is true.
bool enter_choice(const settings::Settings& s, const std::optional<settings::FrontApp>& front_app, bool flipped) {
  bool enter = s.enterDefault;
  if (front_app) {
    for (const auto& rule : s.appRules) {
      if (rule.id == front_app->id) {
        enter = rule.enter;
        break;
      }
    }
  }
  return flipped ? !enter : enter;
}

model::ModelSource model_source(shell::App& app) {
  model::ModelSource source;
  source.cache = &app.state<Dictation>().model_cache;
  // Read from the live settings on each call, so a newly selected model is picked up. The lambdas
  // hold app by reference, so app must outlive the source.
  source.selected_model = [&app] { return current_settings(app).model; };
  source.models_dir = [&app]() -> Result<std::filesystem::path> {
    const auto dir = app.data_dir() / "models";
    std::error_code ec;
    // An existing folder is no error. The error_code form reports a failure through ec, which
    // becomes the Result's error text.
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail("data folder: " + ec.message());
    return dir;
  };
  return source;
}

Result<model::SpeechModel> ensure_model_loaded(shell::App& app) { return model::ensure_model_loaded(model_source(app)); }

void preload_model(shell::App& app) { model::preload_model(model_source(app)); }

void start_dictation(shell::App& app) {
  auto& record = app.state<Dictation>();
  if (record.busy.load()) {
    log::info(kLog, "start: still busy with the previous dictation");
    return;
  }
  std::unique_lock lock(record.active_lock);
  if (record.active) return;
  // One copy serves the recorder, the live transcription and the warm-up, so a settings change
  // during the start cannot mix old and new values.
  settings::Settings copy = current_settings(app);
  platform::FrontAppAnswer front = platform::ask_front_app();
  auto recorder = audio::Recorder::start(record.audio_input, copy.microphone);
  if (!recorder) {
    log::warn(kLog, "recording: {}", recorder.error());
    lock.unlock();
    show_overlay(app, OverlayState::failed("noMicrophone"));
    reset_overlay_later(app, kResetAfterFailure);
    return;
  }
  ActiveDictation active{std::move(recorder.value()), std::move(front), std::chrono::steady_clock::now(),
                         std::nullopt, false};
  // Started while active_lock is still held. The sample callback takes the same lock, so its first
  // call from another thread waits until record.active is set and does not mistake the start for
  // an ended dictation.
  active.live = start_live_transcription(
      [&app] { return ensure_model_loaded(app); },
      [&app](std::uint64_t offset) -> std::optional<audio::NewSamples> {
        auto& r = app.state<Dictation>();
        std::lock_guard active_lock(r.active_lock);
        // nullopt tells the live transcription that the dictation was stopped or cancelled.
        if (!r.active) return std::nullopt;
        return r.active->recorder.samples_since(offset);
      },
      language_of(copy), copy.words);
  record.active = std::move(active);
  lock.unlock();

  try {
    std::thread([&app] { overlay_ticker(app); }).detach();
  } catch (const std::system_error&) {
    // Without the ticker the dictation still records; the overlay just does not move.
  }
  // Uses the record's own client and runs after the unlock, so the key lookup does not hold up
  // others waiting for active_lock.
  app::correct::prepare_correction(correction_settings(copy), record.client);
  devices::ask_to_type();
}

void stop_dictation(shell::App& app) {
  auto& record = app.state<Dictation>();
  std::optional<ActiveDictation> taken;
  {
    std::lock_guard lock(record.active_lock);
    taken.swap(record.active);
  }
  // Nothing was running, or another stop or cancel took it first.
  if (!taken) return;
  record.busy.exchange(true);
  // The shared_ptr keeps the recording alive until the task runs, and the lambda stays copyable
  // even if ActiveDictation is not.
  auto owned = std::make_shared<ActiveDictation>(std::move(*taken));
  app.spawn_task([&app, owned] { finish_dictation(app, std::move(*owned)); });
}

void flip_dictation(shell::App& app) {
  auto& record = app.state<Dictation>();
  std::lock_guard lock(record.active_lock);
  if (record.active) record.active->flipped = !record.active->flipped;
}

void cancel_dictation(shell::App& app) {
  // Unlike the other functions, this one accepts that no record exists and then does nothing.
  auto record = app.states().try_get<Dictation>();
  if (!record) return;
  std::optional<ActiveDictation> taken;
  {
    std::lock_guard lock(record->active_lock);
    taken.swap(record->active);
  }
  if (taken) {
    // Joined without active_lock, because the live transcription's sample callback takes that lock
    // and joining while holding it could deadlock.
    if (taken->live) (void)join_live_transcription(std::move(*taken->live));
    taken.reset();  // stops and joins the audio thread
  }
  std::optional<std::pair<std::string, model::SpeechModel>> model;
  {
    std::lock_guard lock(record->model_cache.mutex);
    // The model is moved out under the cache lock but destroyed at the end of the function, after
    // the lock is released.
    model.swap(record->model_cache.slot);
  }
}

}  // namespace velmora::dictation
