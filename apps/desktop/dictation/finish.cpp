#include "apps/desktop/dictation/finish.hpp"

#include <atomic>
#include <fstream>

#include "apps/desktop/insert/insert.hpp"
#include "apps/desktop/settings/settings_json.hpp"
#include "apps/desktop/settings/settings_store.hpp"
#include "core/terms/terms.hpp"
#include "core/text/clean.hpp"
#include "core/unicode/unicode.hpp"
#include "shell/app.hpp"
#include "shell/private_files.hpp"

namespace velmora::dictation {
namespace {

constexpr std::string_view kLog = "mirel_lib::dictation";

using Clock = std::chrono::steady_clock;

std::uint64_t unix_now() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

std::string apply_text_terms(std::string_view text, const settings::Settings& snapshot) {
  auto [lists, terms] = settings::clone_disabled_lists(snapshot);
  return terms::apply_terms(text, snapshot.language, snapshot.words, lists, terms);
}

// Runs `job` on the blocking pool and waits; a job that threw gives "task: {}".
template <class F>
auto blocking(shell::App& app, F&& job) {
  return app.runtime().run_blocking(std::forward<F>(job)).get();
}

// A field as CSV writes it: one holding a comma, a quote, CR or LF goes in double quotes with
// its quotes doubled, so an application or model id cannot add fields or lines; any other
// field is written as it is, as before.
std::string csv_field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

std::uint64_t whole_ms(std::chrono::nanoseconds d) {
  return d.count() < 0 ? 0 : static_cast<std::uint64_t>(d.count() / 1'000'000);
}

std::uint64_t count_words(std::string_view text) { return unicode::split_white_space(text).size(); }

void append_timings(const std::filesystem::path& log_dir, std::uint64_t unix_time, std::string_view model,
                    const Timings& t, const std::optional<std::string>& app_id) {
  (void)shell::create_private_folders(log_dir);
  const auto path = log_dir / "timings.csv";
  std::error_code ec;
  const bool existed = std::filesystem::exists(path, ec);
  (void)shell::make_private_file(path);
  std::ofstream out(path, std::ios::app | std::ios::binary);
  if (!out) return;
  if (!existed) out << kTimingsHeader << '\n';
  out << unix_time << ',' << csv_field(model) << ',' << t.audio_ms << ',' << t.transcribe_ms << ',' << t.correct_ms
      << ',' << t.insert_ms << ',' << t.release_to_text_ms << ',' << csv_field(app_id.value_or("")) << '\n';
}

FinishSteps program_steps(shell::App& app) {
  FinishSteps steps;
  steps.finish_recording = [](audio::Recorder&& recorder) { return std::move(recorder).finish(); };
  steps.transcribe = [&app](std::optional<LiveTranscription> live, std::span<const float> samples,
                            const settings::Settings& snapshot) {
    return transcribe_final([&app] { return ensure_model_loaded(app); }, std::move(live), samples,
                            std::optional<std::string>(snapshot.language), snapshot.words);
  };
  steps.insert = [&app](const std::string& text, bool enter, insert::PasteKeys keys,
                        const std::function<void(std::chrono::nanoseconds)>& typed) {
    return insert::insert_step(app, text, enter, keys, typed);
  };
  return steps;
}

void end_dictation(shell::App& app, const OverlayState& outcome) {
  app.state<Dictation>().busy.exchange(false);
  show_overlay(app, outcome);
  if (std::holds_alternative<OverlayState::Failed>(outcome.value)) reset_overlay_later(app, kResetAfterFailure);
  if (std::holds_alternative<OverlayState::Inserted>(outcome.value)) reset_overlay_later(app, kResetAfterInsert);
}

void finish_dictation(shell::App& app, ActiveDictation dictation) {
  // Ends once: when the text is in, the clipboard's restore afterwards changes nothing the
  // user sees, and a press during it starts the next dictation.
  std::atomic<bool> ended{false};
  const auto end_once = [&app, &ended](const OverlayState& outcome) {
    if (!ended.exchange(true)) end_dictation(app, outcome);
  };
  OverlayState outcome;
  try {
    outcome = run_finish_steps(app, std::move(dictation), program_steps(app), end_once);
  } catch (...) {
    // Whatever broke, the dictation ends: a busy flag left set would refuse every later one.
    outcome = OverlayState::failed("task: " + shell::describe_current_exception());
  }
  end_once(outcome);
}

OverlayState run_finish_steps(shell::App& app, ActiveDictation dictation, const FinishSteps& steps,
                              const std::function<void(const OverlayState&)>& text_in) {
  auto& record = app.state<Dictation>();
  const auto release = Clock::now();
  // Known long before the release as a rule; the desktop's query bounds any wait.
  const std::optional<settings::FrontApp> front_app = dictation.front_app.get();
  const insert::PasteKeys keys = insert::paste_keys_for(dictation.front_app);
  const auto started = dictation.started;
  const bool flipped = dictation.flipped;
  // Every return below drops `live`, which joins the live thread unless it was let go.
  auto live = std::move(dictation.live);
  if (live) live->stop->store(true);

  auto recorder = std::make_shared<audio::Recorder>(std::move(dictation.recorder));
  auto finished = blocking(app, [recorder, &steps] { return steps.finish_recording(std::move(*recorder)); });
  if (!finished) return OverlayState::failed(finished.error());
  std::vector<float> samples = std::move(finished.value());

  if (Clock::now() - started < kShortestRecording || samples.size() < kShortestRecordingSamples) {
    if (live && live->thread.joinable()) live->thread.detach();  // ends by itself on its stop flag
    return OverlayState::hidden();
  }

  show_overlay(app, OverlayState::working());
  const settings::Settings snapshot = current_settings(app);
  const auto transcribe_start = Clock::now();
  auto shared_live = std::make_shared<std::optional<LiveTranscription>>(std::move(live));
  auto shared_samples = std::make_shared<std::vector<float>>(std::move(samples));
  auto transcript = flatten(blocking(app, [shared_live, shared_samples, &snapshot, &steps] {
    return steps.transcribe(std::move(*shared_live), *shared_samples, snapshot);
  }));
  if (!transcript) return OverlayState::failed(transcript.error());
  const auto transcribe_ms = whole_ms(Clock::now() - transcribe_start);

  std::string text = apply_text_terms(normalize_text(*transcript), snapshot);
  if (text.empty()) return OverlayState::hidden();

  const auto correct_start = Clock::now();
  std::string final_text = text;
  bool corrected = false;
  std::optional<std::string> reason;
  if (!snapshot.correct) {
    corrected = false;
  } else if (text::is_clean_transcript(text)) {
    corrected = true;
  } else {
    auto answer = app::correct::run_correction(correction_settings(snapshot), text, *record.client);
    if (answer) {
      final_text = apply_text_terms(answer.value(), snapshot);
      corrected = true;
    } else {
      reason = answer.error();
    }
  }
  const auto correct_ms = whole_ms(Clock::now() - correct_start);

  record.last.set(LastDictation{final_text, unix_now()});

  if (front_app) {
    const settings::Settings updated = record.settings.with([&](settings::Settings& s) {
      settings::remember_recent_app(s, *front_app);
      return s;
    });
    (void)settings::store_settings(settings::store_file_in(app.data_dir()), updated);
    app.emit_to_all("settings-changed", settings::to_ordered_json(updated));
  }

  const bool enter = enter_choice(snapshot, front_app, flipped);
  const OverlayState done{OverlayState::Inserted{count_words(final_text), enter, corrected, reason}};
  const auto base = Clock::now() - release;
  const auto record_timings = [&](std::chrono::nanoseconds d) {
    Timings timings;
    timings.audio_ms = whole_ms(release - started);
    timings.transcribe_ms = transcribe_ms;
    timings.correct_ms = correct_ms;
    timings.insert_ms = whole_ms(d);
    timings.release_to_text_ms = whole_ms(std::chrono::duration_cast<std::chrono::nanoseconds>(base) + d);
    if (log::enabled(log::Level::info)) {
      const double audio_s = std::chrono::duration<double>(release - started).count();
      log::info(kLog, "dictation: {:.1f}s audio, transcribe {} ms, correct {} ms, insert {} ms, release\u2192text {} ms",
                audio_s, timings.transcribe_ms, timings.correct_ms, timings.insert_ms, timings.release_to_text_ms);
    }
    append_timings(app.log_dir(), unix_now(), snapshot.model, timings,
                   front_app ? std::optional<std::string>(front_app->id) : std::nullopt);
  };
  // Runs on the insertion's worker while the clipboard still holds the text; the task waits
  // for that job, so what it reaches here outlives it.
  bool recorded = false;
  const std::function<void(std::chrono::nanoseconds)> typed = [&](std::chrono::nanoseconds d) {
    if (recorded) return;
    recorded = true;
    record_timings(d);
    if (text_in) text_in(done);
  };
  auto inserted = flatten(blocking(app, [final_text, enter, keys, &steps, &typed]() -> Result<std::chrono::nanoseconds> {
    auto pasted = steps.insert(final_text, enter, keys, typed);
    if (!pasted) return fail("paste");  // the overlay names the step, not the cause
    return pasted;
  }));
  if (!inserted) return OverlayState::failed(inserted.error());
  if (!recorded) record_timings(*inserted);

  return done;
}

}  // namespace velmora::dictation
