/*
 * Turns recorded samples into text with whisper.cpp. ensure_model_loaded hands out the selected
 * model, from the cache or from disk by way of load_speech_model; transcribe_samples then checks
 * its input, allocates a decoding state, runs one pass and joins the segments. Both the loader and
 * the transcriber clear the thread's last error before they call the library, so a message found
 * afterwards belongs to that call. Models are passed as shared handles, so one that leaves the
 * cache lives on until its last user is done.
 */
#include "core/model/speech_model.hpp"

#include <whisper.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>
#ifdef VELMORA_OPENMP
#include <omp.h>
#endif

#include "core/model/catalogue.hpp"
#include "core/model/model_file_check.hpp"
#include "core/unicode/unicode.hpp"

namespace velmora::model {
namespace {

// whisper.cpp reports its errors only through the log; keep the last one per thread so a
// failed call can say why. Everything else it logs is dropped.
thread_local std::string t_last_error;

// A line that is empty once its newlines and spaces are gone leaves the previous message in place,
// so a trailing blank log call cannot wipe out the reason.
void on_whisper_log(ggml_log_level level, const char* text, void*) {
  if (level != GGML_LOG_LEVEL_ERROR || !text) return;
  std::string line = unicode::to_valid_utf8(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  if (!line.empty()) t_last_error = std::move(line);
}

// The log callback is global to the process, so it is set once. Threads that arrive together wait
// in call_once until it is in place.
void install_log_hook() {
  static std::once_flag once;
  std::call_once(once, [] { whisper_log_set(on_whisper_log, nullptr); });
}

// Sees only errors logged on the calling thread; what the library logs from a worker thread ends
// up in that thread's own copy.
std::string last_error_or(std::string fallback) {
  return t_last_error.empty() ? std::move(fallback) : t_last_error;
}

bool valid_utf8(std::string_view s) { return unicode::to_valid_utf8(s) == s; }

struct StateDeleter {
  void operator()(whisper_state* s) const { whisper_free_state(s); }
};

}  // namespace

Result<SpeechModel> load_speech_model(const std::filesystem::path& path) {
  const std::string text = path.string();
  if (!valid_utf8(text)) return fail("model path is not valid UTF-8");
  install_log_hook();
  t_last_error.clear();
  // Runs before the library opens the file, so a malformed model comes back as an error and never
  // reaches whisper.cpp's parser.
  if (auto checked = check_model_file(path); !checked) {
    return fail("load the speech model: " + checked.error());
  }
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  params.flash_attn = false;
  params.gpu_device = 0;
  params.dtw_token_timestamps = false;
  params.dtw_mem_size = 134'217'728;
  // The variant without a state loads the weights alone; transcribe_samples makes the state.
  // Failure has two forms, handled apart below: an error from the wrapper, or a null context with
  // the reason in the log.
  auto loaded = catching("load the speech model",
                         [&] { return whisper_init_from_file_with_params_no_state(text.c_str(), params); });
  if (!loaded) return loaded.take_error();
  whisper_context* context = *loaded;
  if (!context) return fail("load the speech model: " + last_error_or("whisper.cpp could not read the file"));
  return SpeechModel(std::shared_ptr<whisper_context>(context, whisper_free));
}

// At 16 kHz the limits are 1,600 samples for 0.1 seconds and 9,600,000 for ten minutes, both
// inclusive. Lengths are tested first, so an oversized recording is refused without a scan of its
// samples.
Status check_audio(std::span<const float> samples) {
  if (samples.size() < kMinSamples) {
    return fail("too_short: the recording is shorter than 0.1 seconds", ErrorCode::too_short);
  }
  if (samples.size() > kMaxSamples) return fail("too_long: the recording is longer than 10 minutes");
  for (float v : samples) {
    if (!std::isfinite(v)) return fail("invalid audio: samples must be finite numbers");
  }
  return {};
}

// A missing, blank or "auto" setting all mean detection. Otherwise only the form is checked: " nl
// " becomes "nl", "NL" and "nl-BE" are refused, and "xyz" passes although whisper.cpp may not know
// it.
Result<std::string> check_language(const std::optional<std::string>& language) {
  if (!language) return std::string("auto");
  const std::string code(unicode::trim(*language));
  if (code.empty() || code == "auto") return std::string("auto");
  const bool letters = std::all_of(code.begin(), code.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  if ((code.size() == 2 || code.size() == 3) && letters) return code;
  return fail("invalid language: use a code like nl or en, or auto");
}

// hardware_concurrency may return 0 when the count is unknown, hence the fixed 4. Otherwise 2
// cores give 2 threads and 16 give 8.
int decoding_threads() {
  const unsigned n = std::thread::hardware_concurrency();
  if (n == 0) return 4;
  return static_cast<int>(std::min(n, 8u));
}

// Repairs the text before cutting it, so the cut counts code points in valid UTF-8. NULs go after
// the cut, so a prompt containing them may end up shorter than the limit.
std::string prompt_tail(std::string_view prompt) {
  const std::string valid = unicode::to_valid_utf8(prompt);
  std::string tail(unicode::last_code_points(valid, kPromptChars));
  // whisper.cpp reads the prompt as a C string; a NUL would cut it short.
  std::erase(tail, '\0');
  return tail;
}

whisper_full_params decoding_params(const std::string& language, const std::string& prompt) {
  whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  p.greedy.best_of = 1;
  p.n_threads = decoding_threads();
  p.language = language.c_str();
  p.translate = false;
  p.no_timestamps = true;
  p.single_segment = false;
  p.print_special = false;
  p.print_progress = false;
  p.print_realtime = false;
  p.print_timestamps = false;
  p.initial_prompt = prompt.empty() ? nullptr : prompt.c_str();
  return p;
}

void end_decoding_threads() {
#ifdef VELMORA_OPENMP
  // OpenMP keeps a thread's workers parked for as long as the thread lives. Passes run on
  // whichever pool thread is free and on each dictation's live thread, so without this an
  // idle team would pile up for every thread that ever transcribed; ended here, each pass
  // starts its own team (a fraction of a millisecond) and the process holds at most one.
  omp_pause_resource_all(omp_pause_soft);
#endif
}

Result<std::string> transcribe_samples(const SpeechModel& model, std::span<const float> samples,
                                       const std::optional<std::string>& language,
                                       std::string_view prompt) {
  if (auto ok = check_audio(samples); !ok) return std::move(ok).take_error();
  auto code = check_language(language);
  if (!code) return std::move(code).take_error();
  // A default-constructed SpeechModel holds no context, and whisper.cpp must not be given a null
  // one.
  if (!model) return fail("speech state: no model");
  install_log_hook();
  t_last_error.clear();

  auto made = catching("speech state", [&] { return whisper_init_state(model.context()); });
  if (!made) return made.take_error();
  std::unique_ptr<whisper_state, StateDeleter> state(*made);
  if (!state) return fail("speech state: " + last_error_or("whisper.cpp could not allocate a decoding state"));

  // Both strings that params points into, this one and the one in code, are locals that outlive
  // the decoding call.
  const std::string initial = prompt_tail(prompt);
  const whisper_full_params params = decoding_params(*code, initial);
  auto decoded = catching("transcribe", [&] {
    return whisper_full_with_state(model.context(), state.get(), params, samples.data(),
                                   static_cast<int>(samples.size()));
  });
  // Comes before the result is examined, so a failed pass ends its workers too.
  end_decoding_threads();
  if (!decoded) return fail(decoded.error(), ErrorCode::transcribe);
  if (const int rc = *decoded; rc != 0) {
    return fail("transcribe: " + last_error_or(fmt::format("whisper.cpp failed with code {}", rc)),
                ErrorCode::transcribe);
  }

  std::string text;
  const int segments = whisper_full_n_segments_from_state(state.get());
  for (int i = 0; i < segments; ++i) {
    const char* segment = whisper_full_get_segment_text_from_state(state.get(), i);
    if (!segment) return fail(fmt::format("transcribe: segment {} has no text", i), ErrorCode::transcribe);
    // No separator is added, since whisper's segments carry their own leading space: " Hello" and
    // " world" join to " Hello world", and the trim below removes the first space.
    text += unicode::to_valid_utf8(segment);
  }
  return std::string(unicode::trim(text));
}

// The lock covers only the look at the slot and the store, so a slow load does not block callers.
// Two callers that both miss may therefore each load the model; the later store replaces the
// earlier one, and both handles stay usable. The id is read once, so the slot is labelled with the
// model that was really loaded even if the setting changes meanwhile. A failed load leaves the
// slot as it was.
Result<SpeechModel> ensure_model_loaded(const ModelSource& source) {
  const std::string id = source.selected_model ? source.selected_model() : std::string{};
  {
    std::lock_guard lock(source.cache->mutex);
    // A hit skips the catalogue and the disk, so a cached model is returned even if its file has
    // since gone.
    if (source.cache->slot && source.cache->slot->first == id) return source.cache->slot->second;
  }
  const ModelEntry* entry = model_entry(id);
  if (!entry) return fail("noModel", ErrorCode::no_model);
  auto dir = source.models_dir();
  if (!dir) return std::move(dir).take_error();
  if (!model_installed(*entry, *dir)) return fail("noModel", ErrorCode::no_model);
  auto loaded = load_speech_model(model_path(*entry, *dir));
  if (!loaded) return loaded;
  std::lock_guard lock(source.cache->mutex);
  source.cache->slot.emplace(id, *loaded);
  return loaded;
}

}  // namespace velmora::model
