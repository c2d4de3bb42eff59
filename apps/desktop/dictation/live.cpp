/*
 * Turns speech into text in two stages. A background thread repeatedly pulls new samples, cuts
 * them into chunks and transcribes each one, with the text so far as part of the prompt. After the
 * release, transcribe_final stops and joins that thread, then transcribes only the samples behind
 * the last finished piece, or the whole recording when the live result cannot be used. The two
 * sides share a stop flag and a result slot through shared pointers, and the slot is read only
 * after the join.
 */
#include "apps/desktop/dictation/live.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <system_error>

#include "core/chunker/chunker.hpp"
#include "core/unicode/unicode.hpp"
#include "shell/log.hpp"

namespace velmora::dictation {
namespace {

constexpr std::string_view kTarget = "mirel_lib::dictation";

// An empty piece adds nothing, not even the separating space, so a chunk that held only bracketed
// text leaves no double gap.
void append_piece(std::string& text, const std::string& piece) {
  if (piece.empty()) return;
  if (!text.empty()) text.push_back(' ');
  text += piece;
}

// The round's sleep, cut short by the stop flag: the final transcription joins this thread
// right after the release, and a whole 250 ms nap would be waited out in full.
void sleep_round(const std::atomic<bool>& stop) {
  // Bounds how long a stop goes unnoticed during the sleep to about one step.
  constexpr auto step = std::chrono::milliseconds(5);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(chunker::LIVE_PERIOD_MS);
  while (!stop.load()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(step, until - now));
  }
}

std::int64_t ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}

// Monotonic milliseconds, comparable with other processes' CLOCK_MONOTONIC (benchmarks).
std::int64_t monotonic_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Nobody waits for a live piece, while the level meter and the hotkey's release do wait for
// the main loop: with a pass on every processor the loop lost 60-100 ms at a time. The pass's
// worker threads are started from this thread and inherit its priority; the final pass runs
// elsewhere, at the caller's. Below the caller's, not at a fixed value: under "nice -n 10" a
// fixed 5 would put the passes above the rest of the program.
constexpr int kLivePassNice = 5;
// The weakest priority Linux accepts: a caller at nice 0 gives 5, one at 17 gives 19 rather than
// 22.
constexpr int kLowestNice = 19;

void lower_live_priority() {
  const auto self = static_cast<id_t>(gettid());
  // getpriority may return -1 as a real nice value, so only errno, cleared beforehand, tells an
  // error from a result.
  errno = 0;
  const int now = getpriority(PRIO_PROCESS, self);
  if (now == -1 && errno != 0) return;
  // On Linux a thread id here changes that one thread, so the rest of the program keeps its
  // priority. A failure is ignored, and the passes then run at the inherited priority.
  setpriority(PRIO_PROCESS, self, std::min(now + kLivePassNice, kLowestNice));
}

}  // namespace

// Drops everything inside round or square brackets, then collapses white space. Both kinds share
// one depth counter, so "a (b [c) d] e" goes to depth 2, back to 0 at "]", and keeps only "a" and
// "e". An opening bracket that is never closed drops the rest of the text, while a closing one at
// depth 0 is kept as ordinary text.
std::string normalize_text(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  int depth = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = unicode::next_code_point(text, pos);
    if (c == U'(' || c == U'[') {
      ++depth;
    } else if ((c == U')' || c == U']') && depth > 0) {
      --depth;
    } else if (depth == 0) {
      // Copies the original bytes of the code point, so multi-byte characters pass through
      // unchanged.
      kept.append(text.substr(start, pos - start));
    }
  }
  return unicode::collapse_white_space(kept);
}

// Words "Foo" and "Bar" with the text "hello" give "Foo, Bar. hello". Without words the prompt is
// just the end of the text, and with neither the trim leaves an empty string.
std::string build_prompt(const std::vector<std::string>& words, std::string_view text) {
  std::string prompt;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) prompt += ", ";
    prompt += words[i];
  }
  if (!words.empty()) prompt += ".";
  prompt += " ";
  // Only the end of the text is used, counted in code points, so the prompt's text part stays
  // bounded as the dictation grows and no character is cut in half.
  prompt += unicode::last_code_points(text, chunker::PROMPT_TEXT_CHARS);
  return std::string(unicode::trim(prompt));
}

// Returns on the stop flag, when the source has no active dictation any more, or on the first
// error. In the first two cases the result holds the pieces finished so far.
LiveResult live_transcribe_loop(const ModelLoader& load_model, const SampleSource& samples,
                                const std::optional<std::string>& language,
                                const std::vector<std::string>& words,
                                const std::atomic<bool>& stop) {
  auto model = load_model();
  if (!model) return LiveResult{"", 0, 0, true};

  chunker::Chunker chunker;
  // Where the next read starts; the source reports the new position with each batch, so samples
  // are not pushed twice.
  std::uint64_t offset = 0;
  LiveResult result;
  for (;;) {
    sleep_round(stop);
    if (stop.load()) return result;
    auto fresh = samples(offset);
    if (!fresh) return result;
    offset = fresh->offset;
    chunker.push(fresh->samples);
    // One batch may complete several chunks, so they are drained before the next sleep. The flag
    // is checked between passes, as a pass that has begun runs to its end; what is left over goes
    // to the final transcription.
    while (!stop.load()) {
      auto chunk = chunker.next_chunk();
      if (!chunk) break;
      const auto pass_start = std::chrono::steady_clock::now();
      auto text = model::transcribe_samples(*model, *chunk, language, build_prompt(words, result.text));
      log::debug(kTarget, "live piece: {} samples, pass {} ms, ended at {} ms", chunk->size(), ms_since(pass_start),
                 monotonic_ms());
      if (!text) {
        log::warn(kTarget, "live transcribe: {}", text.error());
        // The text gathered so far stays in the result, but transcribe_final ignores a failed
        // result and transcribes the whole recording.
        result.failed = true;
        return result;
      }
      // Each piece is normalized on its own, so a bracket left open in one cannot swallow the text
      // of the next.
      append_piece(result.text, normalize_text(*text));
      ++result.pieces;
      // Updated only once the piece's text is in, so `text` and `consumed` describe the same
      // stretch of the recording. transcribe_final uses the value as the index of the first sample
      // still to do.
      result.consumed = chunker.consumed;
    }
  }
}

std::optional<LiveTranscription> start_live_transcription(ModelLoader load_model,
                                                          SampleSource samples,
                                                          std::optional<std::string> language,
                                                          std::vector<std::string> words) {
  LiveTranscription live;
  // The thread holds its own references to the flag and the slot, so both stay valid when the
  // thread is detached and this object is destroyed.
  live.stop = std::make_shared<std::atomic<bool>>(false);
  live.result = std::make_shared<std::optional<LiveResult>>();
  try {
    // The function takes no std::stop_token, so jthread's own stop request has no effect on the
    // loop; the shared flag is what ends it.
    live.thread = std::jthread([load_model = std::move(load_model), samples = std::move(samples),
                               language = std::move(language), words = std::move(words),
                               stop = live.stop, result = live.result] {
      pthread_setname_np(pthread_self(), "mirel-live");
      lower_live_priority();
      // An exception leaving a thread function would terminate the whole program.
      try {
        *result = live_transcribe_loop(load_model, samples, language, words, *stop);
      } catch (...) {
        result->reset();  // counts as a panicked thread: no result
      }
    });
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  return live;
}

LiveTranscription& LiveTranscription::operator=(LiveTranscription&& other) noexcept {
  if (this != &other) {
    // Must come before the moves: assigning to the jthread joins the old thread, which without its
    // flag set could go on for as long as its dictation is active.
    halt();
    thread = std::move(other.thread);  // joins the thread this pair held
    stop = std::move(other.stop);
    result = std::move(other.result);
  }
  return *this;
}

// Needs a pair from start_live_transcription that was not detached. The thread writes the slot
// without a lock, and the join is what makes reading it here sound.
std::optional<LiveResult> join_live_transcription(LiveTranscription&& live) {
  live.stop->exchange(true);
  if (live.thread.joinable()) live.thread.join();
  return std::move(*live.result);
}

Error on_transcribe_error(const std::string& error) {
  log::warn(kTarget, "transcribe: {}", error);
  return fail("transcribe", ErrorCode::transcribe);
}

Result<std::string> transcribe_final(const ModelLoader& load_model,
                                     std::optional<LiveTranscription> live,
                                     std::span<const float> recording,
                                     const std::optional<std::string>& language,
                                     const std::vector<std::string>& words) {
  auto model = load_model();
  if (!model) {
    // Detaching lets the error return without waiting for a running pass. Nothing on this path
    // sets the stop flag, and halt() skips a detached thread, so the caller must have set it
    // before, as run_finish_steps does.
    if (live && live->thread.joinable()) live->thread.detach();
    return std::move(model).take_error();
  }
  std::optional<LiveResult> result;
  const auto join_start = std::chrono::steady_clock::now();
  if (live) result = join_live_transcription(std::move(*live));
  log::debug(kTarget, "final: live thread joined in {} ms", ms_since(join_start));

  // Live text is reused only if at least one piece succeeded, none failed and samples remain after
  // it. With 48000 of 60000 samples consumed, the tail is the last 12000.
  if (result && !result->failed && result->pieces > 0 && result->consumed < recording.size()) {
    const auto tail = recording.subspan(static_cast<std::size_t>(result->consumed));
    std::string tail_text;
    // A tail that is too short or holds no speech is not transcribed. The silence threshold comes
    // from the whole recording, not from the tail alone.
    if (tail.size() >= chunker::MIN_TAIL_SAMPLES &&
        chunker::Chunker::has_speech(tail, chunker::silence_threshold(recording))) {
      const auto pass_start = std::chrono::steady_clock::now();
      auto text = model::transcribe_samples(*model, tail, language, build_prompt(words, result->text));
      log::debug(kTarget, "final: tail of {} samples, pass {} ms", tail.size(), ms_since(pass_start));
      if (!text) return on_transcribe_error(text.error());
      tail_text = std::move(*text);
    }
    log::info(kTarget, "live: {} pieces done while speaking", result->pieces);
    // A skipped tail leaves a space at the end; run_finish_steps normalizes the returned text once
    // more.
    return result->text + " " + normalize_text(tail_text);
  }

  // No live text is usable here, so the prompt carries only the words. The text is returned as the
  // model gave it, and the caller normalizes it.
  const auto pass_start = std::chrono::steady_clock::now();
  auto text = model::transcribe_samples(*model, recording, language, build_prompt(words, ""));
  log::debug(kTarget, "final: whole recording of {} samples, pass {} ms", recording.size(), ms_since(pass_start));
  if (!text) return on_transcribe_error(text.error());
  return std::move(*text);
}

}  // namespace velmora::dictation
