/*
 * Checks model loading, the input rules and transcription with generated model files, whose known
 * sentence makes the output comparable word for word. The standard sentence model is written once
 * and loaded once, then shared by the tests that need it. Tests of broken files change or cut
 * copies of its bytes, with first_tensor_offset finding the place. The EnsureModelLoaded fixture
 * adds a cache and counts folder lookups, which shows whether a call was answered without going to
 * the disk.
 */
#include "core/model/speech_model.hpp"

#include <gtest/gtest.h>
#include <whisper.h>

#include <cstring>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/common/testing/files.hpp"
#include "core/model/catalogue.hpp"
#include "core/model/testing/test_models.hpp"

namespace velmora::model {
namespace {

namespace fs = std::filesystem;
using test_support::read_bytes;
using test_support::write_bytes;
constexpr const char* kSentence = "Testing one two three.";

// Shared by every test of the run and removed when it ends.
const fs::path& scratch_dir() {
  static const test_support::TempFolder folder("velmora-model-test");
  return folder.path();
}

const fs::path& sentence_model_file() {
  // The file is written on the first call and reused afterwards, so tests must not change it; the
  // broken variants are written under other names.
  static const fs::path path = [] {
    auto p = scratch_dir() / "sentence.bin";
    EXPECT_TRUE(testing::write_sentence_model(p, kSentence).ok());
    return p;
  }();
  return path;
}

const SpeechModel& sentence_model() {
  static const SpeechModel model = [] {
    auto loaded = load_speech_model(sentence_model_file());
    EXPECT_TRUE(loaded.ok()) << loaded.error();
    // ASSERT cannot be used in a function that returns a value. After a failed load an empty model
    // is returned, and the tests using it then fail too.
    return loaded.ok() ? *loaded : SpeechModel{};
  }();
  return model;
}

// A sine of 0.05 radians per sample, about 127 Hz at 16,000 samples a second. It is finite and
// within the amplitude, so it passes check_audio when the length is right.
std::vector<float> tone(std::size_t n, float amplitude = 0.3f) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = amplitude * std::sin(static_cast<float>(i) * 0.05f);
  return x;
}

// Offset of the first tensor header: after magic, 11 hparams, mel filters and vocabulary.
std::size_t first_tensor_offset(const std::string& file) {
  // Four bytes of magic and eleven 4-byte fields: the mel filter header starts at 48.
  std::size_t pos = 4 + 44;
  auto i32 = [&](std::size_t at) {
    // Copied with memcpy because the words have varying lengths, so later fields need not be
    // aligned.
    std::int32_t v;
    std::memcpy(&v, file.data() + at, 4);
    return v;
  };
  const auto n_mel = i32(pos), n_fft = i32(pos + 4);
  // Two 4-byte counts, then one float per filter value: with 80 and 201, say, this moves on by 8 +
  // 64,320 bytes.
  pos += 8 + static_cast<std::size_t>(n_mel) * static_cast<std::size_t>(n_fft) * 4;
  const auto words = i32(pos);
  pos += 4;
  // A word is a 4-byte length followed by its bytes, so one of three bytes takes seven.
  for (int i = 0; i < words; ++i) pos += 4 + static_cast<std::size_t>(i32(pos));
  return pos;
}

TEST(LoadSpeechModel, BadFilesGiveTheLoadErrorAndNeverCrash) {
  const std::string good = read_bytes(sentence_model_file());
  const std::size_t tensors = first_tensor_offset(good);
  // A tensor header starts with its number of dimensions; 6 is more than the four ggml supports.
  std::string six_dims = good;
  const std::int32_t six = 6;
  std::memcpy(six_dims.data() + tensors, &six, 4);
  std::string f32_weights = good;
  const std::int32_t ftype_f32 = 0;
  // The weight type is the last of the eleven fields, at 4 + 10 * 4. Zero means 32-bit floats,
  // while the tensors themselves stay as they were written.
  std::memcpy(f32_weights.data() + 4 + 40, &ftype_f32, 4);

  // The cuts end at different points of the layout, down to a single missing byte at the very end,
  // which a loader that ignores short reads would let through.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"text", "this is not a model\n"},
      {"bad_magic", "XXXX" + good.substr(4, 1000)},
      {"cut_in_header", good.substr(0, 100)},
      {"cut_in_vocabulary", good.substr(0, tensors - 10)},
      {"cut_in_tensors", good.substr(0, good.size() * 3 / 5)},
      {"one_byte_short", good.substr(0, good.size() - 1)},
      {"six_dimensions", six_dims},
      {"f32_weights", f32_weights},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = scratch_dir() / (std::string("bad-") + c.name + ".bin");
    write_bytes(path, c.bytes);
    auto loaded = load_speech_model(path);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().rfind("load the speech model: ", 0), 0u) << loaded.error();
  }
  auto missing = load_speech_model(scratch_dir() / "missing.bin");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().rfind("load the speech model: ", 0), 0u);
}

TEST(LoadSpeechModel, PathMustBeUtf8) {
  // The bytes ff and fe do not occur in UTF-8. The file does not exist either, so the separate
  // message shows that the path is checked before loading.
  auto loaded = load_speech_model(scratch_dir() / "bad\xff\xfe.bin");
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), "model path is not valid UTF-8");
}

TEST(CheckAudio, LimitsInOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> with_nan(2000, 0.1f), with_inf(2000, 0.1f);
  // Placed well after the start, so that checking just the first samples would not find it.
  with_nan[1500] = nan;
  with_inf[3] = -inf;
  std::vector<float> short_nan(10, nan);
  // At 16,000 samples a second 0.1 seconds is 1,600 samples and 10 minutes is 9,600,000; both
  // limits are themselves allowed. short_nan breaks two rules and must give the length error, as
  // that check comes first.
  struct Case {
    std::vector<float> samples;
    std::string error;
    ErrorCode code = ErrorCode::other;  // of a failure
  } cases[] = {
      {std::vector<float>(1599), "too_short: the recording is shorter than 0.1 seconds", ErrorCode::too_short},
      {std::vector<float>(1600), ""},
      {std::vector<float>(9'600'000), ""},
      {std::vector<float>(9'600'001), "too_long: the recording is longer than 10 minutes"},
      {with_nan, "invalid audio: samples must be finite numbers"},
      {with_inf, "invalid audio: samples must be finite numbers"},
      {short_nan, "too_short: the recording is shorter than 0.1 seconds", ErrorCode::too_short},
  };
  for (const auto& c : cases) {
    auto checked = check_audio(c.samples);
    EXPECT_EQ(checked.ok() ? "" : checked.error(), c.error) << c.samples.size();
    if (!checked) {
      EXPECT_EQ(checked.code(), c.code) << c.samples.size();
    }
  }
}

TEST(CheckLanguage, Codes) {
  const std::string bad = "invalid language: use a code like nl or en, or auto";
  // Blanks around the code are removed, and nothing left means "auto". Otherwise two or three
  // lower-case ASCII letters pass: "xyz" is accepted on its form alone, "EN" is refused and not
  // lowered, and "né" fails although it has three bytes.
  struct Case {
    std::optional<std::string> setting;
    std::string result;
  } cases[] = {
      {std::nullopt, "auto"}, {"", "auto"},       {"  ", "auto"},   {"auto", "auto"},
      {" nl ", "nl"},         {"\ten\n", "en"},   {"haw", "haw"},   {"xyz", "xyz"},
      {"EN", bad},            {"En", bad},        {"e", bad},       {"engl", bad},
      {"en-US", bad},         {"n1", bad},        {"AUTO", bad},    {"né", bad},
  };
  for (const auto& c : cases) {
    auto code = check_language(c.setting);
    EXPECT_EQ(code.ok() ? *code : code.error(), c.result) << c.setting.value_or("<none>");
  }
}

TEST(PromptTail, KeepsTheLastCharactersWhole) {
  std::string long_prompt;
  for (int i = 0; i < 1000; ++i) long_prompt.push_back(static_cast<char>('a' + i % 26));
  // Of 1,000 characters the last 800 are kept, so the first 200 go.
  EXPECT_EQ(prompt_tail(long_prompt), long_prompt.substr(200));

  // 900 characters are 1,800 bytes here. A limit counted in bytes would keep 800 bytes, just 400
  // characters.
  std::string wide;
  for (int i = 0; i < 900; ++i) wide += "é";
  const std::string tail = prompt_tail(wide);
  EXPECT_EQ(tail.size(), 1600u);  // 800 two-byte characters, none cut in half
  EXPECT_EQ(tail.substr(0, 2), "é");

  EXPECT_EQ(prompt_tail(""), "");
  // The length is given because the literal would otherwise end at its zero byte. That byte is
  // dropped from the result: whisper takes the prompt as a C string, which would stop there.
  EXPECT_EQ(prompt_tail(std::string("ab\0cd", 5)), "abcd");
}

TEST(DecodingParams, FixedSettings) {
  // The parameters carry plain C pointers, so both strings are kept in variables that live as long
  // as `p`.
  const std::string lang = "nl", prompt = "Brumo.";
  const auto p = decoding_params(lang, prompt);
  EXPECT_EQ(p.strategy, WHISPER_SAMPLING_GREEDY);
  EXPECT_EQ(p.greedy.best_of, 1);
  // The number of threads may depend on the machine, so a range is checked.
  EXPECT_GE(p.n_threads, 1);
  EXPECT_LE(p.n_threads, 8);
  EXPECT_STREQ(p.language, "nl");
  EXPECT_FALSE(p.translate);
  EXPECT_TRUE(p.no_timestamps);
  EXPECT_FALSE(p.single_segment);
  EXPECT_TRUE(p.no_context);
  EXPECT_FALSE(p.print_special || p.print_progress || p.print_realtime || p.print_timestamps);
  EXPECT_STREQ(p.initial_prompt, "Brumo.");
  // An empty prompt becomes a null pointer, not a pointer to an empty string.
  EXPECT_EQ(decoding_params(lang, "").initial_prompt, nullptr);
}

TEST(TranscribeSamples, SentenceModelGivesItsSentenceInEveryMode) {
  // The lengths run from 0.2 to 12.5 seconds, and the prompt of 1,000 characters is longer than
  // the 800 that prompt_tail keeps.
  struct Case {
    std::optional<std::string> language;
    std::string prompt;
    std::size_t samples;
  } cases[] = {
      {std::nullopt, "", 16000},           {"en", "", 80000},
      {"nl", "Brumo, Velmora.", 3200},     {"auto", std::string(1000, 'q'), 48000},
      {" en ", "Vorige tekst (met haakjes).", 200000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prompt);
    auto text = transcribe_samples(sentence_model(), tone(c.samples), c.language, c.prompt);
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(*text, kSentence);
  }
}

// The generated sentence model also works at widths that are 12 times a power of two, as
// "small" has (768); 96 keeps the test fast.
TEST(TranscribeSamples, SentenceModelOfATwelveTimesPowerOfTwoWidth) {
  testing::ModelShape shape = testing::tiny_model_shape();
  // 96 is 12 times 8.
  shape.n_state = 96;
  shape.n_head = 2;
  const auto path = scratch_dir() / "sentence-96.bin";
  ASSERT_TRUE(testing::write_sentence_model(path, kSentence, std::nullopt, shape).ok());
  auto model = load_speech_model(path);
  ASSERT_TRUE(model.ok()) << model.error();
  auto text = transcribe_samples(*model, tone(32000), "en", "Brumo.");
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, kSentence);
  // 80 is neither a power of two nor 12 times one, so writing must fail instead of giving a model
  // that says something else.
  EXPECT_FALSE(testing::write_sentence_model(scratch_dir() / "bad.bin", kSentence, std::nullopt,
                                             testing::ModelShape{.n_state = 80})
                   .ok());
}

TEST(TranscribeSamples, InputIsCheckedBeforeTheModelRuns) {
  // Both the length and the language are wrong; the length is reported, so audio is checked first.
  auto short_bad = transcribe_samples(sentence_model(), tone(100), "EN", "");
  EXPECT_EQ(short_bad.error(), "too_short: the recording is shorter than 0.1 seconds");
  auto bad_lang = transcribe_samples(sentence_model(), tone(16000), "en-US", "");
  EXPECT_EQ(bad_lang.error(), "invalid language: use a code like nl or en, or auto");
}

TEST(TranscribeSamples, RandomWeightsRunWithoutFailing) {
  const auto path = scratch_dir() / "random.bin";
  // Random weights give text that cannot be predicted, so success is the one thing checked. The
  // fixed seed makes a failure repeatable.
  ASSERT_TRUE(testing::write_random_model(path, testing::tiny_model_shape(), 7).ok());
  auto model = load_speech_model(path);
  ASSERT_TRUE(model.ok()) << model.error();
  auto text = transcribe_samples(*model, tone(16000), "en", "");
  ASSERT_TRUE(text.ok()) << text.error();
}

TEST(TranscribeSamples, OneModelServesParallelTranscriptions) {
  const SpeechModel& model = sentence_model();
  // Copies of a SpeechModel share one loaded model and are counted. After the threads have ended
  // the count must be back at this value, or a copy was kept somewhere.
  const long before = model.use_count();
  std::vector<std::string> results(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    // `i` is captured by value because the loop goes on changing it. The threads write to
    // different elements of a vector that already has its full size, so they need no lock.
    threads.emplace_back([&, i] {
      SpeechModel copy = model;
      auto text = transcribe_samples(copy, tone(32000), "en", "");
      results[i] = text.ok() ? *text : text.error();
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, kSentence);
  EXPECT_EQ(model.use_count(), before);
}

class EnsureModelLoaded : public ::testing::Test {
 protected:
  // The lookup of the folder is counted, so a test can prove that a call did not get that far. The
  // source points into the fixture and must not outlive it.
  ModelSource source(std::string id) {
    ModelSource s;
    s.cache = &cache_;
    s.selected_model = [id] { return id; };
    s.models_dir = [this]() -> Result<fs::path> {
      ++dir_lookups_;
      return dir_;
    };
    return s;
  }
  void SetUp() override {
    // The tests share scratch_dir, so the test's name keeps one from finding the model files of
    // another.
    dir_ = scratch_dir() / ("models-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::create_directories(dir_);
  }
  ModelCache cache_;
  fs::path dir_;
  int dir_lookups_ = 0;
};

TEST_F(EnsureModelLoaded, CacheHitOnTheSameIdLoadsNothing) {
  // No file is written for "small", so a success can come from the cache alone.
  cache_.slot.emplace("small", sentence_model());
  auto model = ensure_model_loaded(source("small"));
  ASSERT_TRUE(model.ok());
  // Equal context pointers mean it is the very same loaded model, not a second one from the same
  // file.
  EXPECT_EQ(model->context(), sentence_model().context());
  EXPECT_EQ(dir_lookups_, 0);
}

TEST_F(EnsureModelLoaded, UnknownIdGivesNoModelWithoutTouchingTheDisk) {
  // Differs from a catalogue id in its capital letter alone.
  auto model = ensure_model_loaded(source("Small"));
  EXPECT_EQ(model.error(), "noModel");
  EXPECT_EQ(model.code(), ErrorCode::no_model);
  EXPECT_EQ(dir_lookups_, 0);
}

TEST_F(EnsureModelLoaded, MissingOrWrongSizedFileGivesNoModel) {
  EXPECT_EQ(ensure_model_loaded(source("base")).error(), "noModel");
  EXPECT_EQ(ensure_model_loaded(source("base")).code(), ErrorCode::no_model);
  // A model that loads well, but about 8 MB and thus not of the catalogue's size for "base". The
  // refusal is therefore due to the size, not to the content.
  fs::copy_file(sentence_model_file(), dir_ / "ggml-base.bin");
  EXPECT_EQ(ensure_model_loaded(source("base")).error(), "noModel");
  EXPECT_EQ(ensure_model_loaded(source("base")).code(), ErrorCode::no_model);
  EXPECT_FALSE(cache_.slot.has_value());
}

TEST_F(EnsureModelLoaded, DataFolderErrorIsPassedOn) {
  auto s = source("turbo");
  // "turbo" is a known id, so the call gets as far as the folder. The error must come through
  // unchanged and not turn into "noModel".
  s.models_dir = []() -> Result<fs::path> { return fail("data folder: no home"); };
  EXPECT_EQ(ensure_model_loaded(s).error(), "data folder: no home");
}

TEST_F(EnsureModelLoaded, AnotherIdReplacesTheCachedModel) {
  cache_.slot.emplace("small", sentence_model());
  const auto* base = model_entry("base");
  // The exact size is needed, as a "base" file of another size is refused.
  ASSERT_TRUE(testing::write_sentence_model(dir_ / "ggml-base.bin", kSentence, base->size).ok());
  auto model = ensure_model_loaded(source("base"));
  ASSERT_TRUE(model.ok()) << model.error();
  ASSERT_TRUE(cache_.slot.has_value());
  EXPECT_EQ(cache_.slot->first, "base");
  EXPECT_EQ(cache_.slot->second.context(), model->context());
  // The shared sentence model is still alive after leaving the cache, so its address cannot have
  // been reused and the comparison is meaningful.
  EXPECT_NE(model->context(), sentence_model().context());
  // The second call must be answered from the cache; loading again would give another context.
  auto again = ensure_model_loaded(source("base"));
  EXPECT_EQ(again->context(), model->context());
  auto text = transcribe_samples(*model, tone(16000), "auto", "");
  EXPECT_EQ(text.ok() ? *text : text.error(), kSentence);
}

}  // namespace
}  // namespace velmora::model
