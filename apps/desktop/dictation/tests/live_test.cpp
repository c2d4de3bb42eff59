/*
 * Checks dictation from text clean-up and prompt building to the live loop, its thread and the
 * final transcription. A model written for one fixed sentence and a generated tone make texts and
 * cut positions predictable. Sample sources answer by offset and keep no position of their own.
 * Most tests with a thread wait until its source or loader has left a mark, then hand the thread
 * to a join or to the final transcription. The last test records from a real audio input and is
 * skipped unless PULSE_SERVER is set.
 */
#include "apps/desktop/dictation/live.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/model/testing/test_models.hpp"
#include "shell/devices/audio_input.hpp"

namespace velmora::dictation {
namespace {

namespace fs = std::filesystem;
constexpr const char* kSentence = "Testing one two three.";

// Built once, on first use, and then shared by the tests of this process. The process id in the
// file name keeps test programs running side by side apart, and the file is needed only until the
// model is loaded. The lambda returns a value, so it can use EXPECT but not ASSERT; a failed load
// therefore goes on with an empty model.
const model::SpeechModel& sentence_model() {
  static const model::SpeechModel m = [] {
    const auto p = fs::temp_directory_path() / ("velmora-live-" + std::to_string(::getpid()) + ".bin");
    EXPECT_TRUE(testing::write_sentence_model(p, kSentence).ok());
    auto loaded = model::load_speech_model(p);
    fs::remove(p);
    EXPECT_TRUE(loaded.ok());
    return loaded.ok() ? *loaded : model::SpeechModel{};
  }();
  return m;
}

ModelLoader loader() {
  return []() -> Result<model::SpeechModel> { return sentence_model(); };
}

// 16 kHz audio: 1.5 s of silence, a steady tone, a 500 ms pause at 10.5 s, the tone again.
std::vector<float> speech_with_pause(double seconds) {
  std::vector<float> x(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < x.size(); ++i) {
    // At 16 000 samples a second, 24 000 is 1.5 s, 168 000 is 10.5 s and 176 000 is 11 s. A
    // recording shorter than 10.5 s therefore has no pause.
    const bool quiet = i < 24'000 || (i >= 168'000 && i < 176'000);
    x[i] = quiet ? 0.0f : 0.4f * std::sin(static_cast<float>(i) * 0.07f);
  }
  return x;
}

// Hands out a prepared recording in pieces, then reports that the dictation ended
// (setting `ended`, when given).
SampleSource pieces_of(std::vector<float> audio, std::size_t piece,
                       std::shared_ptr<std::atomic<bool>> ended = nullptr) {
  // The recording sits behind a shared pointer, so copies of the returned function read the same
  // samples instead of duplicating them.
  auto shared = std::make_shared<std::vector<float>>(std::move(audio));
  return [shared, piece, ended](std::uint64_t offset) -> std::optional<audio::NewSamples> {
    if (offset >= shared->size()) {
      if (ended) ended->store(true);
      return std::nullopt;
    }
    // The last piece may be shorter. With 224 000 samples and pieces of 64 000, offset 192 000
    // yields 32 000 samples and the new offset 224 000; asking again from there ends the
    // dictation.
    const std::size_t end = std::min<std::size_t>(shared->size(), offset + piece);
    return audio::NewSamples{{shared->begin() + static_cast<std::ptrdiff_t>(offset), shared->begin() + static_cast<std::ptrdiff_t>(end)}, end};
  };
}

// Nested brackets vanish as a whole, a closer of the other kind also ends a bracket, and an
// unclosed one swallows the rest. A closer without an opener stays as text. Runs of blanks,
// Unicode ones included, shrink to one plain space.
TEST(NormalizeText, BracketsAndBlanks) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  Hello  [BLANK_AUDIO] world (laughs)  ok ", "Hello world ok"},
      {"a (b [c] d) e", "a e"},
      {"a (b] c", "a c"},
      {"closing ) stays ] here", "closing ) stays ] here"},
      {"(all gone)", ""},
      {"tab\tand\u00a0nbsp\u2003em", "tab and nbsp em"},
      {"x (unclosed rest", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_text(c.in), c.out) << c.in;
}

TEST(BuildPrompt, WordsAndTextTail) {
  std::string long_text;
  for (int i = 0; i < 500; ++i) long_text.push_back(static_cast<char>('a' + i % 26));
  std::string wide;
  // Each "ü" takes two bytes in UTF-8, so 310 of them are 620 bytes. The expected tail drops 20
  // bytes, which is 10 characters, and keeps 300: the limit counts characters, as the 500-letter
  // case, cut to its last 300, cannot show alone.
  for (int i = 0; i < 310; ++i) wide += "ü";
  struct Case {
    std::vector<std::string> words;
    std::string text, prompt;
  } cases[] = {
      {{"Velmora", "Brumo"}, "", "Velmora, Brumo."},
      {{}, "", ""},
      {{}, long_text, long_text.substr(200)},
      {{}, "  spaced text ", "spaced text"},
      {{"K8s"}, "so far", "K8s. so far"},
      {{}, wide, wide.substr(20)},
  };
  for (const auto& c : cases) EXPECT_EQ(build_prompt(c.words, c.text), c.prompt);
}

TEST(LiveLoop, CutsAndTranscribesChunksWhileAudioArrives) {
  const auto audio = speech_with_pause(12.0);
  std::atomic<bool> stop{false};
  const auto result = live_transcribe_loop(loader(), pieces_of(audio, 64'000), "en", {"Velmora"}, stop);
  EXPECT_FALSE(result.failed);
  EXPECT_EQ(result.pieces, 1u);
  // Frames of 320 samples last 20 ms. The pause starts at frame 525 (525 × 320 = 168 000) and the
  // cut lies 10 frames into it, at sample 171 200 or 10.7 s. The remaining 1.3 s are not
  // transcribed by the loop.
  EXPECT_EQ(result.consumed, 320u * (525 + 10));
  EXPECT_EQ(result.text, kSentence);
}

TEST(LiveLoop, FailuresEndTheLoop) {
  std::atomic<bool> stop{false};
  auto no_model = live_transcribe_loop([]() -> Result<model::SpeechModel> { return fail("noModel"); },
                                       pieces_of(speech_with_pause(12.0), 64'000), "en", {}, stop);
  EXPECT_TRUE(no_model.failed);
  EXPECT_EQ(no_model.pieces, 0u);

  // A model without a context makes the first chunk's transcription fail.
  auto broken = live_transcribe_loop([]() -> Result<model::SpeechModel> { return model::SpeechModel{}; },
                                     pieces_of(speech_with_pause(12.0), 64'000), "en", {}, stop);
  EXPECT_TRUE(broken.failed);
  EXPECT_EQ(broken.pieces, 0u);
}

TEST(LiveThread, StopsOnItsFlagAndIsJoined) {
  std::atomic<int> calls{0};
  // Returning no samples and the same offset keeps the loop polling without ever telling it that
  // the dictation ended, so only the stop flag can finish it. The counter is captured by
  // reference, which holds because the thread is joined before the test returns.
  SampleSource endless = [&](std::uint64_t offset) -> std::optional<audio::NewSamples> {
    ++calls;
    return audio::NewSamples{{}, offset};
  };
  auto live = start_live_transcription(loader(), endless, std::nullopt, {});
  ASSERT_TRUE(live.has_value());
  while (calls.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The test never raises the flag itself; the join has to do it, or this call would not return.
  auto result = join_live_transcription(std::move(*live));
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->failed);
  EXPECT_EQ(result->pieces, 0u);
}

TEST(LiveThread, RunsItsPassesBelowTheCallersPriority) {
  // The niceness the live thread runs at when started from a thread that is `raise` above
  // this test's own (a process started under "nice -n 10" starts there already).
  const auto seen_from = [](int raise) {
    // On Linux niceness belongs to a thread, so the thread id is passed here rather than the
    // process id.
    const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    int caller = 0;
    // Lies outside the niceness range of -20 to 19, so a loader that never ran cannot pass for a
    // measured value.
    int seen = -100;
    // A thread of its own: without privilege nobody takes a raised niceness back.
    std::thread([&] {
      const auto self = static_cast<id_t>(gettid());
      setpriority(PRIO_PROCESS, self, std::min(base + raise, 19));
      caller = getpriority(PRIO_PROCESS, self);
      auto probed = std::make_shared<std::atomic<int>>(-100);
      // The loader runs on the live thread, before its first pass.
      ModelLoader probe = [probed]() -> Result<model::SpeechModel> {
        probed->store(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())));
        return model::SpeechModel{};
      };
      SampleSource none = [](std::uint64_t offset) -> std::optional<audio::NewSamples> {
        return audio::NewSamples{{}, offset};
      };
      auto live = start_live_transcription(probe, none, std::nullopt, {});
      // A failing ASSERT leaves only this thread's lambda. The value seen then stays at -100 and
      // the comparison in the loop below fails as well.
      ASSERT_TRUE(live.has_value());
      (void)join_live_transcription(std::move(*live));
      seen = probed->load();
      EXPECT_EQ(getpriority(PRIO_PROCESS, self), caller);  // the caller keeps its own
    }).join();
    return std::pair{caller, seen};
  };
  // Started at niceness 0, the callers run at 0, 3 and 17 and the live thread is expected at 5, 8
  // and 19; the last shows the limit, since 17 + 5 would be 22.
  for (int raise : {0, 3, 17}) {
    const auto [caller, seen] = seen_from(raise);
    EXPECT_EQ(seen, std::min(caller + 5, 19)) << "caller at " << caller;
  }
}

TEST(LiveThread, ThrowingSourceGivesNoResult) {
  auto called = std::make_shared<std::atomic<bool>>(false);
  SampleSource throws = [called](std::uint64_t) -> std::optional<audio::NewSamples> {
    called->store(true);
    throw std::runtime_error("boom");
  };
  auto live = start_live_transcription(loader(), throws, std::nullopt, {});
  ASSERT_TRUE(live.has_value());
  while (!called->load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The mark is set just before the throw, so this pause gives the exception time to leave the
  // source before the join.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(join_live_transcription(std::move(*live)).has_value());
}

TEST(TranscribeFinal, ReusesLiveTextAndTranscribesTheTail) {
  // 14 s are 224 000 samples. The live loop can cut in the pause at 10.5 s, and the speech after
  // it is left for the final pass, hence the sentence twice with one space between.
  const auto audio = speech_with_pause(14.0);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  auto live = start_live_transcription(loader(), pieces_of(audio, 64'000, ended), "en", {});
  ASSERT_TRUE(live.has_value());
  while (!ended->load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto text = transcribe_final(loader(), std::move(live), audio, "en", {});
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, std::string(kSentence) + " " + kSentence);
}

TEST(TranscribeFinal, Paths) {
  // 8 s end before the pause and stay below the 10.4 s a live chunk needs.
  const auto short_audio = speech_with_pause(8.0);
  // No live thread: the whole recording, text as the model gave it.
  auto whole = transcribe_final(loader(), std::nullopt, short_audio, std::nullopt, {"Velmora"});
  EXPECT_EQ(whole.ok() ? *whole : whole.error(), kSentence);

  // A live thread that did nothing (recording under 10.4 s): the whole recording again.
  auto idle = start_live_transcription(loader(), pieces_of(short_audio, 200'000), std::nullopt, {});
  auto after_idle = transcribe_final(loader(), std::move(idle), short_audio, std::nullopt, {});
  EXPECT_EQ(after_idle.ok() ? *after_idle : after_idle.error(), kSentence);

  // The model cannot be loaded: its error unchanged.
  auto no_model = transcribe_final([]() -> Result<model::SpeechModel> { return fail("noModel"); },
                                   std::nullopt, short_audio, std::nullopt, {});
  EXPECT_EQ(no_model.error(), "noModel");

  // A failing transcription gives the code.
  auto too_short = transcribe_final(loader(), std::nullopt, std::vector<float>(100, 0.1f), std::nullopt, {});
  EXPECT_EQ(too_short.error(), "transcribe");
  EXPECT_EQ(too_short.code(), ErrorCode::transcribe);

  // Live text covering all but a silent tail: the tail is skipped, the result ends in a blank.
  auto audio = speech_with_pause(10.8);
  // The tone stops at 10.5 s, so the last 4800 samples of the generated audio and the 8000 added
  // here are all zero: about 0.8 s of silence at the end.
  audio.resize(audio.size() + 8000, 0.0f);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  auto live = start_live_transcription(loader(), pieces_of(audio, 64'000, ended), "en", {});
  while (!ended->load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto with_silent_tail = transcribe_final(loader(), std::move(live), audio, "en", {});
  EXPECT_EQ(with_silent_tail.ok() ? *with_silent_tail : with_silent_tail.error(), std::string(kSentence) + " ");
}

// The virtual microphone of scripts/headless, through the real recorder.
TEST(LiveOnVirtualMicrophone, RecordingBecomesTheSentence) {
  if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "needs scripts/headless";
  auto input = devices::system_audio_input();
  auto started = audio::Recorder::start(input, std::nullopt);
  ASSERT_TRUE(started.ok()) << started.error();
  auto recorder = std::make_shared<audio::Recorder>(std::move(*started));
  // The live thread reads the recorder while this thread finishes it; both take this lock so the
  // two calls cannot overlap.
  std::mutex active_lock;
  SampleSource from_recorder = [&](std::uint64_t offset) -> std::optional<audio::NewSamples> {
    std::lock_guard lock(active_lock);
    return recorder->samples_since(offset);
  };
  auto live = start_live_transcription(loader(), from_recorder, "en", {});
  ASSERT_TRUE(live.has_value());
  // Long enough to pass both the 10.4 s minimum and a pause after it, so that a chunk is cut
  // during the recording.
  std::this_thread::sleep_for(std::chrono::milliseconds(13'500));
  // Raised before the recorder is finished, so the loop is told to end before its source is
  // emptied.
  live->stop->store(true);
  std::vector<float> recording;
  {
    std::lock_guard lock(active_lock);
    recording = std::move(*recorder).finish();
  }
  // 166 400 samples are 10.4 s at 16 kHz.
  ASSERT_GT(recording.size(), 166'400u);
  auto text = transcribe_final(loader(), std::move(live), recording, "en", {});
  ASSERT_TRUE(text.ok()) << text.error();
  const std::string normalized = normalize_text(*text);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(normalized.rfind(kSentence, 0), 0u) << normalized;
  // A recording past the minimum chunk was cut while it ran: live text plus the tail.
  EXPECT_GE(normalized.size(), 2 * std::string(kSentence).size() + 1) << normalized;
}

}  // namespace
}  // namespace velmora::dictation
