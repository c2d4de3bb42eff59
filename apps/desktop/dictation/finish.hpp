#pragma once
// Finishing a dictation: from the released hotkey to the inserted text and its timing line.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/dictation/dictation.hpp"
#include "apps/desktop/dictation/overlay.hpp"
#include "apps/desktop/insert/paste_keys.hpp"

namespace velmora::shell {
class App;
}

namespace velmora::dictation {

inline constexpr auto kShortestRecording = std::chrono::milliseconds(300);
inline constexpr std::size_t kShortestRecordingSamples = 4800;
inline constexpr std::string_view kTimingsHeader =
    "unix_time,model,audio_ms,transcribe_ms,correct_ms,insert_ms,release_to_text_ms,app";

struct Timings {
  std::uint64_t audio_ms = 0;
  std::uint64_t transcribe_ms = 0;
  std::uint64_t correct_ms = 0;
  std::uint64_t insert_ms = 0;
  std::uint64_t release_to_text_ms = 0;
};

// The async task started by stop_dictation; ends with the busy flag cleared.
void finish_dictation(shell::App& app, ActiveDictation dictation);

// The slow steps of finishing, each run as a job on the blocking pool and awaited. The
// program runs program_steps(); a job that throws ends the dictation with "task: {}".
struct FinishSteps {
  std::function<std::vector<float>(audio::Recorder&&)> finish_recording;
  std::function<Result<std::string>(std::optional<LiveTranscription> live, std::span<const float> samples,
                                    const settings::Settings& snapshot)>
      transcribe;
  // Calls `typed` with the insertion's duration once the text is in the window, before it
  // puts the clipboard back.
  std::function<Result<std::chrono::nanoseconds>(const std::string& text, bool enter, insert::PasteKeys keys,
                                                 const std::function<void(std::chrono::nanoseconds)>& typed)>
      insert;
};
FinishSteps program_steps(shell::App& app);

// Everything up to the final state, which it gives back; the busy flag is still set. Once the
// text is in the window the timings are written and `text_in`, when given, gets the final
// state at once: the user sees the end while the clipboard is still being put back.
OverlayState run_finish_steps(shell::App& app, ActiveDictation dictation, const FinishSteps& steps,
                              const std::function<void(const OverlayState&)>& text_in = {});
// The end of every path: clears the busy flag, shows the state and starts its delayed hide.
void end_dictation(shell::App& app, const OverlayState& outcome);

// Appends one line to "timings.csv" in `log_dir` (the header first when the file is new).
void append_timings(const std::filesystem::path& log_dir, std::uint64_t unix_time, std::string_view model,
                    const Timings& timings, const std::optional<std::string>& app_id);

// Maximal runs of characters that are not Unicode white space.
std::uint64_t count_words(std::string_view text);
std::uint64_t whole_ms(std::chrono::nanoseconds d);

}  // namespace velmora::dictation
