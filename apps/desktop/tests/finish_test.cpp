// Finishing a dictation on the real shell, with a test microphone and steps that fail where
// the real recorder, model or X server cannot be made to.
#include "apps/desktop/dictation/finish.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "apps/desktop/dictation/dictation.hpp"
#include "core/audio/tests/fake_input.hpp"
#include "core/common/testing/files.hpp"
#include "core/http/tests/test_server.hpp"
#include "shell/app.hpp"

namespace velmora::dictation {
namespace {

using namespace std::chrono_literals;
using Nanoseconds = std::chrono::nanoseconds;

class Finishing : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    shell::Context context;
    context.identifier = "dev.brannock.mirel.finishtest";
    context.product_name = "Velmora";
    context.version = "0.1.2";
    auto built = shell::AppBuilder().build(std::move(context));
    ASSERT_TRUE(built.ok()) << built.error();
    app = std::move(built.value());
    settings::Settings initial;
    initial.correct = false;
    app->manage(std::make_shared<Dictation>(initial));
  }
  Dictation& record() const { return app->state<Dictation>(); }

  // A dictation that has recorded for two seconds, with a live thread that is still running
  // (its model is slow to load) unless `live` is false.
  ActiveDictation dictation(bool live = true, std::optional<std::filesystem::path> front_app = std::nullopt) {
    auto recorder = audio::Recorder::start(input, std::nullopt);
    EXPECT_TRUE(recorder.ok());
    ActiveDictation d{std::move(recorder.value()), platform::FrontAppAnswer::known(std::move(front_app)),
                      std::chrono::steady_clock::now() - 2s, std::nullopt,
                      false};
    if (live) {
      d.live = start_live_transcription(
          []() -> Result<model::SpeechModel> {
            std::this_thread::sleep_for(300ms);
            return fail("no model in this test");
          },
          [](std::uint64_t) { return std::optional<audio::NewSamples>(); }, std::nullopt, {});
      EXPECT_TRUE(d.live.has_value());
    }
    return d;
  }

  // Steps that succeed: two seconds of samples, the given transcript, a quick paste.
  FinishSteps steps(std::string transcript = "Hello from the test.") {
    FinishSteps s;
    s.finish_recording = [](audio::Recorder&& r) {
      (void)std::move(r).finish();
      return std::vector<float>(32000, 0.0f);
    };
    s.transcribe = [transcript](std::optional<LiveTranscription> live, std::span<const float>,
                                const settings::Settings&) -> Result<std::string> {
      if (live) (void)join_live_transcription(std::move(*live));
      return transcript;
    };
    s.insert = [this](const std::string& text, bool enter, insert::PasteKeys keys,
                      const std::function<void(Nanoseconds)>& typed) -> Result<Nanoseconds> {
      inserted.push_back({text, enter});
      pasted_with.push_back(keys);
      typed(Nanoseconds(5'000'000));
      return Nanoseconds(5'000'000);
    };
    return s;
  }

  test_support::TempFolder data{"velmora-finish"};
  std::shared_ptr<audio::testing::FakeInput> input = std::make_shared<audio::testing::FakeInput>();
  std::unique_ptr<shell::App> app;
  std::vector<std::pair<std::string, bool>> inserted;
  std::vector<insert::PasteKeys> pasted_with;
};

std::string code_of(const OverlayState& state) {
  const auto* failed = std::get_if<OverlayState::Failed>(&state.value);
  return failed ? failed->code : "";
}

// A failing job must end the dictation with its text while the live thread still runs;
// leaving that thread joinable would end the whole program instead.
TEST_F(Finishing, AJobThatThrowsEndsTheDictationWithTheTaskFailure) {
  struct Case {
    const char* name;
    std::function<void(FinishSteps&)> break_step;
    std::string code;
  };
  const Case cases[] = {
      {"recording",
       [](FinishSteps& s) {
         s.finish_recording = [](audio::Recorder&&) -> std::vector<float> { throw std::runtime_error("device lost"); };
       },
       "task: device lost"},
      {"transcription after taking the live pair",
       [](FinishSteps& s) {
         s.transcribe = [](std::optional<LiveTranscription> live, std::span<const float>,
                           const settings::Settings&) -> Result<std::string> {
           EXPECT_TRUE(live && live->thread.joinable());
           throw std::runtime_error("model broke");
         };
       },
       "task: model broke"},
      {"insertion",
       [](FinishSteps& s) {
         s.insert = [](const std::string&, bool, insert::PasteKeys,
                       const std::function<void(Nanoseconds)>&) -> Result<Nanoseconds> { throw std::runtime_error("no X"); };
       },
       "task: no X"},
  };
  for (const auto& c : cases) {
    FinishSteps s = steps();
    c.break_step(s);
    record().busy = true;
    const OverlayState outcome = run_finish_steps(*app, dictation(), s);
    EXPECT_EQ(code_of(outcome), c.code) << c.name;
    end_dictation(*app, outcome);
    EXPECT_FALSE(record().busy.load()) << c.name;
  }
  EXPECT_TRUE(inserted.empty());
}

TEST_F(Finishing, AFailedPasteKeepsTheNewTextAsTheLastDictation) {
  record().last.set(LastDictation{"the previous one", 1});
  FinishSteps s = steps("Text that could not be pasted.");
  s.insert = [](const std::string&, bool, insert::PasteKeys, const std::function<void(Nanoseconds)>&) -> Result<Nanoseconds> {
    return fail("paste");
  };
  const OverlayState outcome = run_finish_steps(*app, dictation(), s);
  EXPECT_EQ(code_of(outcome), "paste");
  const auto last = record().last.copy();
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->text, "Text that could not be pasted.");
  EXPECT_GT(last->at, 1u);
  EXPECT_FALSE(std::filesystem::exists(app->log_dir() / "timings.csv"));
}

// A transcript that already looks clean is inserted as corrected without asking the AI; one
// that does not is sent (which shows the provider is reachable in this test).
TEST_F(Finishing, ACleanTranscriptSendsNoCorrectionRequest) {
  http::testing::TestServer provider;
  provider.always(http::testing::Reply::json(http::testing::openai_answer("Hello from the test model.")));
  settings::Settings s = current_settings(*app);
  s.correct = true;
  s.provider = "custom";
  s.aiModel = "test-model";
  s.aiAddress = provider.base() + "/v1";
  replace_settings(*app, s);

  struct Case {
    const char* transcript;
    bool asks;
    const char* typed;
  };
  const Case cases[] = {
      {"Hello from the test model.", false, "Hello from the test model."},
      {"hello from the test model", true, "Hello from the test model."},
  };
  for (const auto& c : cases) {
    inserted.clear();
    const auto before = provider.requests().size();
    const OverlayState outcome = run_finish_steps(*app, dictation(false), steps(c.transcript));
    const auto* done = std::get_if<OverlayState::Inserted>(&outcome.value);
    ASSERT_NE(done, nullptr) << c.transcript << " " << code_of(outcome);
    EXPECT_TRUE(done->corrected) << c.transcript;
    EXPECT_EQ(done->reason, std::nullopt) << c.transcript;
    EXPECT_EQ(provider.requests().size() > before, c.asks) << c.transcript;
    ASSERT_EQ(inserted.size(), 1u);
    EXPECT_EQ(inserted[0].first, c.typed);
  }
}

// The dictation is over for the user once the text is in the window: its timing line is
// written and a new dictation may start while the clipboard is still being put back.
TEST_F(Finishing, TheDictationEndsOnceTheTextIsInNotWhenTheClipboardIsBack) {
  FinishSteps s = steps("Hello from the test.");
  bool busy_after_typed = true;
  bool timed_after_typed = false;
  std::optional<OverlayState> shown;
  s.insert = [&](const std::string&, bool, insert::PasteKeys, const std::function<void(Nanoseconds)>& typed) -> Result<Nanoseconds> {
    typed(Nanoseconds(7'000'000));
    busy_after_typed = record().busy.load();
    timed_after_typed = std::filesystem::exists(app->log_dir() / "timings.csv");
    return Nanoseconds(7'000'000);
  };
  record().busy = true;
  const OverlayState outcome = run_finish_steps(*app, dictation(false), s, [&](const OverlayState& state) {
    shown = state;
    end_dictation(*app, state);
  });
  ASSERT_TRUE(shown.has_value());
  EXPECT_TRUE(std::holds_alternative<OverlayState::Inserted>(shown->value));
  EXPECT_TRUE(std::holds_alternative<OverlayState::Inserted>(outcome.value));
  EXPECT_FALSE(busy_after_typed);
  EXPECT_TRUE(timed_after_typed);
  // One timing line, not a second one when the insertion comes back.
  std::ifstream in(app->log_dir() / "timings.csv");
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) ++lines;
  EXPECT_EQ(lines, 2);
}

// Flipping twice is no flip: Enter follows the default again.
TEST_F(Finishing, EachFlipInvertsTheEnterChoice) {
  for (bool enter_default : {false, true}) {
    settings::Settings s = current_settings(*app);
    s.enterDefault = enter_default;
    replace_settings(*app, s);
    for (int flips : {0, 1, 2, 3}) {
      {
        std::lock_guard lock(record().active_lock);
        record().active = dictation(false);
      }
      for (int i = 0; i < flips; ++i) flip_dictation(*app);
      std::optional<ActiveDictation> taken;
      {
        std::lock_guard lock(record().active_lock);
        taken.swap(record().active);
      }
      inserted.clear();
      const OverlayState outcome = run_finish_steps(*app, std::move(*taken), steps());
      const auto* done = std::get_if<OverlayState::Inserted>(&outcome.value);
      ASSERT_NE(done, nullptr);
      const bool want = flips % 2 ? !enter_default : enter_default;
      EXPECT_EQ(done->enter, want) << flips << " flips, default " << enter_default;
      ASSERT_EQ(inserted.size(), 1u);
      EXPECT_EQ(inserted[0].second, want);
    }
  }
}

// The front application noted at the start chooses the paste keys, and with the default
// rules a terminal gets Enter.
TEST_F(Finishing, TheFrontApplicationChoosesThePasteKeys) {
  settings::Settings s = current_settings(*app);
  s.appRules = settings::default_app_rules();
  replace_settings(*app, s);
  struct Case {
    std::optional<std::filesystem::path> executable;
    insert::PasteKeys keys;
    bool enter;
  };
  const Case cases[] = {
      {"/usr/bin/xterm", insert::PasteKeys::shift_insert, true},
      {"/usr/libexec/gnome-terminal-server", insert::PasteKeys::ctrl_shift_v, true},
      {"/usr/bin/foot", insert::PasteKeys::ctrl_shift_v, true},
      {"/usr/bin/evolution", insert::PasteKeys::ctrl_v, false},
      {std::nullopt, insert::PasteKeys::ctrl_v, false},
  };
  for (const auto& c : cases) {
    const std::string name = c.executable ? c.executable->string() : "none";
    pasted_with.clear();
    inserted.clear();
    const OverlayState outcome = run_finish_steps(*app, dictation(false, c.executable), steps());
    ASSERT_NE(std::get_if<OverlayState::Inserted>(&outcome.value), nullptr) << name << " " << code_of(outcome);
    ASSERT_EQ(pasted_with.size(), 1u) << name;
    EXPECT_EQ(pasted_with[0], c.keys) << name;
    EXPECT_EQ(inserted[0].second, c.enter) << name;
  }
}

}  // namespace
}  // namespace velmora::dictation
