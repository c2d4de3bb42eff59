// One whole dictation: hotkey held with XTest, speech from the virtual microphone, a speech
// model file made by the test, the text pasted into a real GTK text field.
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/e2e/harness.hpp"

namespace velmora::e2e {
namespace {

using namespace std::chrono_literals;

const std::string kSentence = "Hello from the test model.";

class Dictation : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(data_dir());
    auto [rc, out] = run_shell(std::string(VELMORA_BINARY_DIR "/tests/e2e/make_test_model ") +
                               (data_dir() / "models").string() + " base '" + kSentence + "'");
    ASSERT_EQ(rc, 0) << out;
  }
  std::filesystem::path data_dir() const { return home.path / "data" / "dev.brannock.mirel"; }
  void write_settings(const nlohmann::json& settings) const {
    std::ofstream(data_dir() / "settings.json") << nlohmann::json{{"settings", settings}}.dump();
  }
  std::map<std::string, std::string> env() const {
    return {{"XDG_DATA_HOME", (home.path / "data").string()},
            {"XDG_CONFIG_HOME", (home.path / "config").string()},
            {"LANG", "C.UTF-8"}};
  }
  static bool menu_up() {
    return run_shell("gdbus call --session --dest dev.brannock.mirel --object-path "
                     "/org/ayatana/NotificationItem/tray/Menu --method com.canonical.dbusmenu.GetLayout 0 -- -1 '[]' "
                     ">/dev/null 2>&1")
               .first == 0;
  }
  TempDir home;
};

TEST_F(Dictation, HeldHotkeyTypesTheTranscriptIntoTheFocusedField) {
  write_settings({{"onboarded", true}, {"model", "base"}, {"correct", false}, {"language", "en"}, {"enterDefault", true}});
  Child target({VELMORA_BINARY_DIR "/tests/e2e/text_target"}, {});
  ASSERT_TRUE(wait_until([&] { return target.output().find("READY") != std::string::npos; }, 10s));
  Child app({VELMORA_BINARY_DIR "/velmora"}, env());
  ASSERT_TRUE(wait_until(&Dictation::menu_up, 30s)) << app.output();

  press_keys({"Control_L", "Alt_L", "space"}, 2500ms);

  ASSERT_TRUE(wait_until([&] { return target.output().find("TEXT " + kSentence + "\n") != std::string::npos; }, 60s))
      << "target:\n" << target.output() << "\nprogram:\n" << app.output();
  // Enter follows the text when the settings ask for it.
  EXPECT_TRUE(wait_until([&] { return target.output().find("ENTER") != std::string::npos; }, 5s)) << target.output();
  EXPECT_TRUE(wait_until([&] { return app.output().find("[mirel_lib::dictation][INFO] dictation: ") != std::string::npos; }, 5s))
      << app.output();

  const std::string timings = read_file(data_dir() / "logs" / "timings.csv");
  EXPECT_EQ(timings.rfind("unix_time,model,audio_ms,transcribe_ms,correct_ms,insert_ms,release_to_text_ms,app\n", 0), 0u)
      << timings;
  EXPECT_NE(timings.find(",base,"), std::string::npos) << timings;
}

TEST_F(Dictation, ATapShorterThanTheShortestRecordingTypesNothing) {
  write_settings({{"onboarded", true}, {"model", "base"}, {"correct", false}});
  Child target({VELMORA_BINARY_DIR "/tests/e2e/text_target"}, {});
  ASSERT_TRUE(wait_until([&] { return target.output().find("READY") != std::string::npos; }, 10s));
  Child app({VELMORA_BINARY_DIR "/velmora"}, env());
  ASSERT_TRUE(wait_until(&Dictation::menu_up, 30s)) << app.output();

  press_keys({"Control_L", "Alt_L", "space"}, 50ms);
  EXPECT_TRUE(wait_until([&] { return app.output().find("hotkey Hold up") != std::string::npos; }, 5s));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(target.output().find("TEXT"), std::string::npos) << target.output();
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "logs" / "timings.csv"));
}

}  // namespace
}  // namespace velmora::e2e
