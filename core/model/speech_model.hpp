#pragma once
// whisper.cpp behind a small surface: one shared read-only model, a decoding state per call.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/common/result.hpp"

struct whisper_context;
struct whisper_full_params;

namespace velmora::model {

inline constexpr std::size_t kMinSamples = 1'600;
inline constexpr std::size_t kMaxSamples = 9'600'000;
inline constexpr std::size_t kPromptChars = 800;

// One loaded model; copies share it and any number of threads may transcribe with it.
class SpeechModel {
 public:
  SpeechModel() = default;
  explicit SpeechModel(std::shared_ptr<whisper_context> context) : context_(std::move(context)) {}
  whisper_context* context() const { return context_.get(); }
  explicit operator bool() const { return context_ != nullptr; }
  long use_count() const { return context_.use_count(); }

 private:
  std::shared_ptr<whisper_context> context_;
};

Result<SpeechModel> load_speech_model(const std::filesystem::path& path);

Status check_audio(std::span<const float> samples);
Result<std::string> check_language(const std::optional<std::string>& language);

Result<std::string> transcribe_samples(const SpeechModel& model, std::span<const float> samples,
                                       const std::optional<std::string>& language,
                                       std::string_view prompt);

// The decoding parameters every transcription uses. `language` and `prompt` must outlive
// the parameters (whisper.cpp keeps the pointers); an empty prompt sets none.
whisper_full_params decoding_params(const std::string& language, const std::string& prompt);
// The last 800 characters of the prompt, cut at character boundaries; NUL characters dropped.
std::string prompt_tail(std::string_view prompt);
int decoding_threads();
// Ends the speech library's worker threads that the calling thread's passes started.
void end_decoding_threads();

// The loaded model of the selected id, kept between dictations.
struct ModelCache {
  std::mutex mutex;
  std::optional<std::pair<std::string, SpeechModel>> slot;
};

// What loading the selected model needs from the program.
struct ModelSource {
  ModelCache* cache = nullptr;
  std::function<std::string()> selected_model;                  // the settings' `model`
  std::function<Result<std::filesystem::path>()> models_dir;    // "data folder: {}" on failure
};

Result<SpeechModel> ensure_model_loaded(const ModelSource& source);

}  // namespace velmora::model
