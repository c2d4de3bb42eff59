#pragma once
// Live transcription while the user speaks (thread "mirel-live"), and the final transcription
// that reuses its text and transcribes only the rest of the recording.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/audio/recorder.hpp"
#include "core/common/result.hpp"
#include "core/model/speech_model.hpp"

namespace velmora::dictation {

struct LiveResult {
  std::string text;
  std::uint64_t consumed = 0;
  std::uint64_t pieces = 0;
  bool failed = false;
};

// Gives the selected speech model (ensure_model_loaded of the running program).
using ModelLoader = std::function<Result<model::SpeechModel>()>;
// New samples of the running dictation's recorder since `offset`; nothing when no dictation
// is active any more. Called with the active-dictation lock taken by the implementation.
using SampleSource = std::function<std::optional<audio::NewSamples>(std::uint64_t offset)>;

// The live pair of a dictation: its stop flag and the thread. Dropping the pair joins the
// thread unless it was detached, so no path can leave a joinable thread behind.
struct LiveTranscription {
  LiveTranscription() = default;
  LiveTranscription(LiveTranscription&&) noexcept = default;
  LiveTranscription& operator=(LiveTranscription&& other) noexcept;
  // Sets the stop flag first: the thread ends after the piece it is working on.
  ~LiveTranscription() { halt(); }
  void halt() {
    if (stop && thread.joinable()) stop->store(true);
  }

  std::shared_ptr<std::atomic<bool>> stop;
  std::jthread thread;
  std::shared_ptr<std::optional<LiveResult>> result;  // empty when the thread failed hard
};

std::string normalize_text(std::string_view text);
std::string build_prompt(const std::vector<std::string>& words, std::string_view text);

LiveResult live_transcribe_loop(const ModelLoader& load_model, const SampleSource& samples,
                                const std::optional<std::string>& language,
                                const std::vector<std::string>& words,
                                const std::atomic<bool>& stop);

// Starts "mirel-live"; nothing when the thread cannot be started.
std::optional<LiveTranscription> start_live_transcription(ModelLoader load_model,
                                                          SampleSource samples,
                                                          std::optional<std::string> language,
                                                          std::vector<std::string> words);

// Sets the stop flag, waits for the thread and gives its result (nothing when it failed hard).
std::optional<LiveResult> join_live_transcription(LiveTranscription&& live);

// Logs a failed final transcription and gives the code shown to the user.
Error on_transcribe_error(const std::string& error);

Result<std::string> transcribe_final(const ModelLoader& load_model,
                                     std::optional<LiveTranscription> live,
                                     std::span<const float> recording,
                                     const std::optional<std::string>& language,
                                     const std::vector<std::string>& words);

}  // namespace velmora::dictation
