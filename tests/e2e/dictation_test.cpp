// One whole dictation: hotkey held with XTest, speech from the virtual microphone, a speech
// model file made by the test, the text pasted into a real GTK text field.
#include <algorithm>
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/http/tests/test_server.hpp"
#include "tests/e2e/harness.hpp"
#include "tests/e2e/overlay_page.hpp"

// Last, so that Xlib's macros (Status, None, Bool) stay out of the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace velmora::e2e {
namespace {

using namespace std::chrono_literals;

const std::string kSentence = "Hello from the test model.";

class Dictation : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(wait_for_no_instance());
    std::filesystem::create_directories(data_dir());
    make_model(kSentence);
  }
  void make_model(const std::string& sentence) const {
    auto [rc, out] = make_test_model(data_dir(), sentence);
    ASSERT_EQ(rc, 0) << out;
  }
  // Starts the text field and the program, holds the hotkey, and waits for typed text.
  std::string dictate_once(Child& target, Child& app) const {
    EXPECT_TRUE(wait_until(&Dictation::menu_up, 30s)) << app.output();
    wait_for_overlay_page(app);
    hold_while_speaking(app);
    EXPECT_TRUE(wait_until([&] { return app.output().find("event overlay: {\"state\":\"inserted\"") != std::string::npos; }, 60s))
        << app.output();
    const std::string out = app.output();
    const auto at = out.find("event overlay: {\"state\":\"inserted\"");
    (void)target;
    return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
  }
  std::filesystem::path data_dir() const { return home.path() / "data" / "dev.brannock.mirel"; }
  void write_settings(const nlohmann::json& settings) const {
    std::ofstream(data_dir() / "settings.json") << nlohmann::json{{"settings", settings}}.dump();
  }
  std::map<std::string, std::string> env() const {
    return {{"XDG_DATA_HOME", (home.path() / "data").string()},
            {"XDG_CONFIG_HOME", (home.path() / "config").string()},
            {"LANG", "C.UTF-8"}};
  }
  static std::map<std::string, std::string> with_console(std::map<std::string, std::string> e) {
    e["VELMORA_WEBVIEW_CONSOLE"] = "1";
    return e;
  }
  static bool menu_up() { return tray_menu_up(); }
  test_support::TempFolder home{"velmora-e2e"};
};

TEST_F(Dictation, HeldHotkeyTypesTheTranscriptIntoTheFocusedField) {
  write_settings({{"onboarded", true}, {"model", "base"}, {"correct", false}, {"language", "en"}, {"enterDefault", true}});
  Child target({VELMORA_BINARY_DIR "/tests/e2e/text_target"}, {});
  ASSERT_TRUE(wait_until([&] { return target.output().find("READY") != std::string::npos; }, 10s));
  target.send("set what the user had copied");
  Child app({VELMORA_BINARY_DIR "/velmora"}, with_console(env()));
  ASSERT_TRUE(wait_until(&Dictation::menu_up, 30s)) << app.output();
  wait_for_overlay_page(app);

  {
    HeldKeys held({"Control_L", "Alt_L", "space"});
    // The bar is shown while the user speaks, whole, although it painted its first frame
    // unseen at start.
    EXPECT_TRUE(wait_until([] { auto w = find_window("Velmora overlay"); return w && w->viewable && w->whole; }, 5s));
    EXPECT_TRUE(wait_while_speaking(app)) << app.output();
  }

  // The bar says the text is in once the window has it, while the clipboard still holds the
  // dictation: the user's content goes back only after that.
  ASSERT_TRUE(wait_until([&] { return app.output().find("event overlay: {\"state\":\"inserted\"") != std::string::npos; }, 60s))
      << app.output();
  EXPECT_EQ(ask_clipboard(target, "get"), "CLIP " + kSentence) << target.output();
  ASSERT_TRUE(wait_until([&] { return target.output().find("TEXT " + kSentence + "\n") != std::string::npos; }, 60s))
      << "target:\n" << target.output() << "\nprogram:\n" << app.output();
  // Enter follows the text when the settings ask for it.
  EXPECT_TRUE(wait_until([&] { return target.output().find("ENTER") != std::string::npos; }, 5s)) << target.output();
  EXPECT_TRUE(wait_until([&] { return app.output().find("[mirel_lib::dictation][INFO] dictation: ") != std::string::npos; }, 5s))
      << app.output();

  // The overlay went through listening, working and inserted, and is hidden 1.4 s later.
  EXPECT_TRUE(wait_until([&] { return app.output().find("event overlay: {\"state\":\"inserted\"") != std::string::npos; }, 5s));
  const std::string out = app.output();
  const auto listening = out.find("event overlay: {\"state\":\"listening\"");
  const auto working = out.find("event overlay: {\"state\":\"working\"}");
  const auto inserted = out.find("event overlay: {\"state\":\"inserted\"");
  EXPECT_LT(listening, working) << out;
  ASSERT_LT(working, inserted) << out;
  EXPECT_EQ(out.substr(inserted, out.find('\n', inserted) - inserted),
            "event overlay: {\"state\":\"inserted\",\"words\":5,\"enter\":true,\"corrected\":false,\"reason\":null}");
  EXPECT_TRUE(wait_until([] { auto w = find_window("Velmora overlay"); return w && !w->viewable; }, 5s));
  EXPECT_TRUE(wait_until([&] { return app.output().find("event overlay: {\"state\":\"hidden\"}", inserted) != std::string::npos; }, 5s));

  // What the user had on the clipboard is back once the insertion is done.
  EXPECT_TRUE(wait_for_clipboard(target, "get", "CLIP what the user had copied")) << target.output();

  // The tray pastes the last dictation again, without Enter.
  const auto enters = [&] {
    const std::string t = target.output();
    std::size_t n = 0;
    for (auto pos = t.find("ENTER"); pos != std::string::npos; pos = t.find("ENTER", pos + 1)) ++n;
    return n;
  };
  const std::size_t enters_before = enters();
  ASSERT_TRUE(click_tray_item("Paste last dictation")) << tray_menu_layout();
  EXPECT_TRUE(wait_until([&] { return target.output().find("TEXT " + kSentence + kSentence + "\n") != std::string::npos; }, 5s))
      << target.output();
  // Any Enter comes before the clipboard is put back.
  EXPECT_TRUE(wait_for_clipboard(target, "get", "CLIP what the user had copied")) << target.output();
  EXPECT_EQ(enters(), enters_before);

  const std::string timings = read_file(data_dir() / "logs" / "timings.csv");
  EXPECT_EQ(timings.rfind("unix_time,model,audio_ms,transcribe_ms,correct_ms,insert_ms,release_to_text_ms,app\n", 0), 0u)
      << timings;
  EXPECT_NE(timings.find(",base,"), std::string::npos) << timings;
  // The focused application is remembered first among the recent ones.
  EXPECT_EQ(timings.substr(timings.rfind(',')), ",text_target\n") << timings;
  const auto stored = nlohmann::json::parse(read_file(data_dir() / "settings.json"));
  ASSERT_FALSE(stored["settings"]["recentApps"].empty()) << stored.dump();
  EXPECT_EQ(stored["settings"]["recentApps"][0], (nlohmann::json{{"id", "text_target"}, {"name", "text_target"}}));
  // Nobody moved the bar: its unseen frame at start is no move either.
  EXPECT_FALSE(stored.contains("overlayPos")) << stored.dump();
}

// A busy window reads the clipboard well after Ctrl+V: it still gets the dictation, and the
// clipboard its content back after that.
TEST_F(Dictation, ABusyWindowGetsTheDictationNotTheOldClipboard) {
  write_settings({{"onboarded", true}, {"model", "base"}, {"correct", false}, {"language", "en"}});
  Child target({VELMORA_BINARY_DIR "/tests/e2e/text_target"}, {});
  ASSERT_TRUE(wait_until([&] { return target.output().find("READY") != std::string::npos; }, 10s));
  target.send("set what the user had copied");
  ASSERT_TRUE(send_and_wait(target, "slow-paste 700", "SLOW\n")) << target.output();
  Child app({VELMORA_BINARY_DIR "/velmora"}, with_console(env()));
  ASSERT_TRUE(wait_until(&Dictation::menu_up, 30s)) << app.output();
  wait_for_overlay_page(app);
  {
    HeldKeys held({"Control_L", "Alt_L", "space"});
    EXPECT_TRUE(wait_while_speaking(app)) << app.output();
  }
  ASSERT_TRUE(wait_until([&] { return target.output().find("TEXT ") != std::string::npos; }, 60s)) << target.output();
  EXPECT_NE(target.output().find("TEXT " + kSentence + "\n"), std::string::npos) << target.output();
  EXPECT_TRUE(wait_for_clipboard(target, "get", "CLIP what the user had copied")) << target.output();
}

// The application's id is its executable's file name, which may hold a comma, a quote and a
// line break: its timing line still is one line of eight fields.
TEST_F(Dictation, AnApplicationNamedLikeCsvKeepsItsTimingLineWhole) {
  write_settings({{"onboarded", true}, {"model", "base"}, {"correct", false}, {"language", "en"}});
  const std::string name = "text,\"target\"\n1,base,0,0,0,0,0,forged";
  const auto exe = home.path() / name;
  std::filesystem::copy_file(VELMORA_BINARY_DIR "/tests/e2e/text_target", exe);
  Child target({exe.string()}, {});
  ASSERT_TRUE(wait_until([&] { return target.output().find("READY") != std::string::npos; }, 10s));
  Child app({VELMORA_BINARY_DIR "/velmora"}, with_console(env()));
  EXPECT_NE(dictate_once(target, app), "");

  const std::string timings = read_file(data_dir() / "logs" / "timings.csv");
  const std::string header = "unix_time,model,audio_ms,transcribe_ms,correct_ms,insert_ms,release_to_text_ms,app\n";
  ASSERT_EQ(timings.rfind(header, 0), 0u) << timings;
  const std::string row = timings.substr(header.size());
  const std::string app_field = "\"text,\"\"target\"\"\n1,base,0,0,0,0,0,forged\"\n";
  ASSERT_GT(row.size(), app_field.size()) << timings;
  EXPECT_EQ(row.substr(row.size() - app_field.size()), app_field) << timings;
  // Seven fields before the quoted one, on the row's first line.
  const std::string before = row.substr(0, row.size() - app_field.size());
  EXPECT_EQ(std::count(before.begin(), before.end(), ','), 7) << timings;
  EXPECT_EQ(before.find('\n'), std::string::npos) << timings;
}

// The hold hotkey goes down, stays down until `release_when` holds (or 5 s pass) and goes up.
// Gives the moment just before the combination was complete, which is before the program
// could take the dictation's start.
std::chrono::steady_clock::time_point hold_hotkey_until(const std::function<bool()>& release_when) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return std::chrono::steady_clock::now();
  std::vector<KeyCode> codes;
  for (const char* name : {"Control_L", "Alt_L", "space"}) codes.push_back(XKeysymToKeycode(d, XStringToKeysym(name)));
  for (std::size_t i = 0; i + 1 < codes.size(); ++i) {
    XTestFakeKeyEvent(d, codes[i], True, CurrentTime);
    XSync(d, False);
  }
  const auto pressed = std::chrono::steady_clock::now();
  XTestFakeKeyEvent(d, codes.back(), True, CurrentTime);
  XSync(d, False);
  const auto give_up = pressed + 5s;
  while (!release_when() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(2ms);
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
    XTestFakeKeyEvent(d, *it, False, CurrentTime);
    XSync(d, False);
  }
  XCloseDisplay(d);
  return pressed;
}

// A tap: the hotkey is let go as soon as the bar listens. The program drops a recording when
// less than 0.3 s have passed since its start by the time it is finished; it takes the start
// after the key went down and shows its verdict after measuring, so a verdict seen less than
// 0.3 s after the key went down is one on a recording the program measured as shorter than
// 0.3 s. A tap that the machine stretched beyond that proves nothing and is made again.
TEST_F(Dictation, ATapShorterThanTheShortestRecordingTypesNothing) {
  write_settings({{"onboarded", true}, {"model", "base"}, {"correct", false}});
  Child target({VELMORA_BINARY_DIR "/tests/e2e/text_target"}, {});
  ASSERT_TRUE(wait_until([&] { return target.output().find("READY") != std::string::npos; }, 10s));
  Child app({VELMORA_BINARY_DIR "/velmora"}, with_console(env()));
  ASSERT_TRUE(wait_until(&Dictation::menu_up, 30s)) << app.output();
  wait_for_overlay_page(app);

  const std::string listening = "event overlay: {\"state\":\"listening\"";
  const std::string hidden = "event overlay: {\"state\":\"hidden\"}";
  const auto timings = data_dir() / "logs" / "timings.csv";
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::size_t from = app.output().size();
    const std::size_t typed_before = target.output().size();
    const bool timed_before = std::filesystem::exists(timings);
    const auto pressed = hold_hotkey_until([&] { return app.output().find(listening, from) != std::string::npos; });
    const auto listened = app.output().find(listening, from);
    ASSERT_NE(listened, std::string::npos) << app.output();
    // The first state after listening.
    std::size_t verdict = std::string::npos;
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (verdict == std::string::npos && std::chrono::steady_clock::now() < give_up) {
      const std::string out = app.output();
      for (auto at = out.find("event overlay: {\"state\":\"", listened); at != std::string::npos;
           at = out.find("event overlay: {\"state\":\"", at + 1)) {
        if (out.compare(at, listening.size(), listening) != 0) {
          verdict = at;
          break;
        }
      }
      if (verdict == std::string::npos) std::this_thread::sleep_for(2ms);
    }
    const auto seen = std::chrono::steady_clock::now();
    ASSERT_NE(verdict, std::string::npos) << app.output();
    const std::string out = app.output();
    if (seen - pressed < 300ms) {
      EXPECT_EQ(out.compare(verdict, hidden.size(), hidden), 0)
          << "a recording of less than "
          << std::chrono::duration_cast<std::chrono::milliseconds>(seen - pressed).count()
          << " ms went on from listening\n" << out.substr(listened);
      EXPECT_EQ(target.output().find("TEXT", typed_before), std::string::npos) << target.output() << out;
      if (!timed_before) {
        EXPECT_FALSE(std::filesystem::exists(timings));
      }
      return;
    }
    // Too slow to tell: the dictation ends as it may before the next tap.
    ASSERT_TRUE(wait_until([&] { return app.output().find(hidden, verdict) != std::string::npos; }, 60s)) << app.output();
  }
  GTEST_SKIP() << "the machine let no tap be shorter than 0.3 s";
}

// A press while the first dictation is still being finished is refused; a press once it has
// ended starts the next one, and the first one's pending hide leaves the bar to it.
TEST_F(Dictation, TwoDictationsInARow) {
  write_settings({{"onboarded", true}, {"model", "base"}, {"correct", false}, {"language", "en"}});
  Child target({VELMORA_BINARY_DIR "/tests/e2e/text_target"}, {});
  ASSERT_TRUE(wait_until([&] { return target.output().find("READY") != std::string::npos; }, 10s));
  Child app({VELMORA_BINARY_DIR "/velmora"}, with_console(env()));
  ASSERT_TRUE(wait_until(&Dictation::menu_up, 30s)) << app.output();
  wait_for_overlay_page(app);

  hold_while_speaking(app);
  press_keys({"Control_L", "Alt_L", "space"}, 100ms);  // while the first is being finished
  EXPECT_TRUE(wait_until([&] { return app.output().find("[mirel_lib::dictation][INFO] start: still busy with the previous dictation") != std::string::npos; }, 5s))
      << app.output();
  const std::string inserted = "event overlay: {\"state\":\"inserted\"";
  ASSERT_TRUE(wait_until([&] { return app.output().find(inserted) != std::string::npos; }, 60s)) << app.output();
  const auto first_done = app.output().find(inserted);

  // Held well past the first one's hide, 1.4 s after its final state: the second one started
  // after that state, and its bar says it has listened for longer.
  {
    const std::size_t from = app.output().size();
    HeldKeys held({"Control_L", "Alt_L", "space"});
    EXPECT_TRUE(wait_until([&] { return listened_ms(app.output(), from) >= 2000; }, 10s)) << app.output();
    const auto bar = find_window("Velmora overlay");
    EXPECT_TRUE(bar && bar->viewable);
  }
  ASSERT_TRUE(wait_until([&] { return app.output().find(inserted, first_done + 1) != std::string::npos; }, 60s))
      << app.output();
  const std::string out = app.output();
  const auto second_done = out.find(inserted, first_done + 1);
  EXPECT_EQ(out.substr(first_done, second_done - first_done).find("event overlay: {\"state\":\"hidden\"}"),
            std::string::npos)
      << out;
  EXPECT_TRUE(wait_until([&] { return target.output().find("TEXT " + kSentence + kSentence + "\n") != std::string::npos; }, 5s))
      << target.output();
}

// The toggle hotkey: one press starts, the next press ends the dictation.
TEST_F(Dictation, TheToggleHotkeyStartsAndEnds) {
  write_settings({{"onboarded", true}, {"model", "base"}, {"correct", false}, {"language", "en"},
                  {"toggleKey", "Ctrl+Alt+Shift+F9"}});
  Child target({VELMORA_BINARY_DIR "/tests/e2e/text_target"}, {});
  ASSERT_TRUE(wait_until([&] { return target.output().find("READY") != std::string::npos; }, 10s));
  Child app({VELMORA_BINARY_DIR "/velmora"}, with_console(env()));
  ASSERT_TRUE(wait_until(&Dictation::menu_up, 30s)) << app.output();
  wait_for_overlay_page(app);

  press_keys({"Control_L", "Alt_L", "Shift_L", "F9"}, 100ms);
  EXPECT_TRUE(wait_until([&] { return app.output().find("hotkey Toggle down") != std::string::npos; }, 5s)) << app.output();
  // Still recording after the key went up: the flip hotkey, pressed after it, shows on the bar
  // (and is pressed again, so the Enter choice ends as it was).
  std::size_t up = app.output().size();
  press_keys({"Control_L", "Alt_L", "Return"}, 100ms);
  ASSERT_TRUE(wait_until([&] { return flipped_event(app.output(), up, true) != std::string::npos; }, 10s))
      << app.output();
  up = flipped_event(app.output(), up, true);
  press_keys({"Control_L", "Alt_L", "Return"}, 100ms);
  ASSERT_TRUE(wait_until([&] { return flipped_event(app.output(), up, false) != std::string::npos; }, 10s))
      << app.output();
  EXPECT_EQ(app.output().find("event overlay: {\"state\":\"working\"}"), std::string::npos) << app.output();
  EXPECT_TRUE(wait_until([] { auto w = find_window("Velmora overlay"); return w && w->viewable; }, 3s));
  press_keys({"Control_L", "Alt_L", "Shift_L", "F9"}, 100ms);
  EXPECT_TRUE(wait_until([&] { return target.output().find("TEXT " + kSentence + "\n") != std::string::npos; }, 60s))
      << target.output() << app.output();
}

TEST_F(Dictation, AnImageOnTheClipboardIsPutBack) {
  write_settings({{"onboarded", true}, {"model", "base"}, {"correct", false}, {"language", "en"}});
  Child target({VELMORA_BINARY_DIR "/tests/e2e/text_target"}, {});
  ASSERT_TRUE(wait_until([&] { return target.output().find("READY") != std::string::npos; }, 10s));
  target.send("image");
  Child app({VELMORA_BINARY_DIR "/velmora"}, with_console(env()));
  ASSERT_TRUE(wait_until(&Dictation::menu_up, 30s)) << app.output();
  wait_for_overlay_page(app);
  hold_while_speaking(app);
  ASSERT_TRUE(wait_until([&] { return target.output().find("TEXT " + kSentence + "\n") != std::string::npos; }, 60s))
      << target.output() << app.output();
  EXPECT_TRUE(wait_for_clipboard(target, "getimage", "IMAGE 3x2")) << target.output();
  EXPECT_EQ(target.output().find("ENTER"), std::string::npos);  // Enter is off by default
}

TEST_F(Dictation, QuittingWhileRecordingDropsTheDictation) {
  write_settings({{"onboarded", true}, {"model", "base"}, {"correct", false}});
  Child target({VELMORA_BINARY_DIR "/tests/e2e/text_target"}, {});
  ASSERT_TRUE(wait_until([&] { return target.output().find("READY") != std::string::npos; }, 10s));
  target.send("set what the user had copied");
  Child app({VELMORA_BINARY_DIR "/velmora"}, with_console(env()));
  ASSERT_TRUE(wait_until(&Dictation::menu_up, 30s)) << app.output();
  wait_for_overlay_page(app);
  {
    HeldKeys held({"Control_L", "Alt_L", "space"});
    ASSERT_TRUE(wait_until([&] { return app.output().find("hotkey Hold down") != std::string::npos; }, 5s));
    EXPECT_TRUE(wait_while_speaking(app)) << app.output();
    ASSERT_TRUE(click_tray_item("Quit Velmora")) << tray_menu_layout();
    EXPECT_EQ(app.wait(10s), 0) << app.output();
  }
  // The target has handled every key and paste that came before its answer.
  EXPECT_TRUE(wait_for_clipboard(target, "get", "CLIP what the user had copied")) << target.output();
  EXPECT_EQ(target.output().find("TEXT"), std::string::npos) << target.output() << app.output();
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "logs" / "timings.csv"));
}

TEST_F(Dictation, NoMicrophoneShowsTheFailureAndHidesItLater) {
  write_settings({{"onboarded", true}, {"model", "base"}});
  auto e = with_console(env());
  e["PULSE_SERVER"] = "unix:" + (home.path() / "no-sound-server").string();
  Child app({VELMORA_BINARY_DIR "/velmora"}, e);
  ASSERT_TRUE(wait_until(&Dictation::menu_up, 30s)) << app.output();
  wait_for_overlay_page(app);
  press_keys({"Control_L", "Alt_L", "space"}, 200ms);
  EXPECT_TRUE(wait_until([&] { return app.output().find("[mirel_lib::dictation][WARN] recording: ") != std::string::npos; }, 10s))
      << app.output();
  EXPECT_TRUE(wait_until([&] { return app.output().find("event overlay: {\"state\":\"failed\",\"code\":\"noMicrophone\"}") != std::string::npos; }, 5s))
      << app.output();
  EXPECT_TRUE(wait_until([] { auto w = find_window("Velmora overlay"); return w && !w->viewable; }, 8s));
}

TEST_F(Dictation, NoModelFileShowsNoModel) {
  std::filesystem::remove_all(data_dir() / "models");
  write_settings({{"onboarded", true}, {"model", "base"}, {"correct", false}});
  Child app({VELMORA_BINARY_DIR "/velmora"}, with_console(env()));
  ASSERT_TRUE(wait_until(&Dictation::menu_up, 30s)) << app.output();
  wait_for_overlay_page(app);
  hold_while_speaking(app);
  EXPECT_TRUE(wait_until([&] { return app.output().find("event overlay: {\"state\":\"failed\",\"code\":\"noModel\"}") != std::string::npos; }, 20s))
      << app.output();
}

TEST_F(Dictation, TheProvidersCorrectionIsWhatGetsTyped) {
  make_model("hello from the test model");
  http::testing::TestServer provider;
  provider.always(http::testing::Reply::json(http::testing::openai_answer("Hello from the test model.")));
  write_settings({{"onboarded", true}, {"model", "base"}, {"language", "en"}, {"correct", true},
                  {"provider", "custom"}, {"aiModel", "test-model"}, {"aiAddress", provider.base() + "/v1"}});
  Child target({VELMORA_BINARY_DIR "/tests/e2e/text_target"}, {});
  ASSERT_TRUE(wait_until([&] { return target.output().find("READY") != std::string::npos; }, 10s));
  Child app({VELMORA_BINARY_DIR "/velmora"}, with_console(env()));
  const std::string inserted = dictate_once(target, app);
  EXPECT_EQ(inserted, "event overlay: {\"state\":\"inserted\",\"words\":5,\"enter\":false,\"corrected\":true,\"reason\":null}")
      << app.output();
  EXPECT_TRUE(wait_until([&] { return target.output().find("TEXT Hello from the test model.\n") != std::string::npos; }, 5s))
      << target.output();
  bool posted = false;
  for (const auto& request : provider.requests()) posted = posted || (request.method == "POST" && request.target == "/v1/chat/completions");
  EXPECT_TRUE(posted);
}

TEST_F(Dictation, AProviderThatIsDownLeavesTheUncorrectedTextAndTheReason) {
  make_model("hello from the test model");
  write_settings({{"onboarded", true}, {"model", "base"}, {"language", "en"}, {"correct", true},
                  {"provider", "custom"}, {"aiModel", "test-model"}, {"aiAddress", "http://127.0.0.1:1/v1"}});
  Child target({VELMORA_BINARY_DIR "/tests/e2e/text_target"}, {});
  ASSERT_TRUE(wait_until([&] { return target.output().find("READY") != std::string::npos; }, 10s));
  Child app({VELMORA_BINARY_DIR "/velmora"}, with_console(env()));
  const std::string inserted = dictate_once(target, app);
  EXPECT_NE(inserted.find("\"corrected\":false,\"reason\":\"offline\"}"), std::string::npos) << inserted << app.output();
  // Exactly what the model heard, after the text rules: not the provider's version.
  EXPECT_TRUE(wait_until([&] { return target.output().find("TEXT hello from the test model\n") != std::string::npos; }, 5s))
      << target.output();
}

}  // namespace
}  // namespace velmora::e2e
