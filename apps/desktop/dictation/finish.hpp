#pragma once
// Finishing a dictation: from the released hotkey to the inserted text and its timing line.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/dictation/dictation.hpp"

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

// Appends one line to "timings.csv" in `log_dir` (the header first when the file is new).
void append_timings(const std::filesystem::path& log_dir, std::uint64_t unix_time, std::string_view model,
                    const Timings& timings, const std::optional<std::string>& app_id);

// Maximal runs of characters that are not Unicode white space.
std::uint64_t count_words(std::string_view text);
std::uint64_t whole_ms(std::chrono::nanoseconds d);

}  // namespace velmora::dictation
