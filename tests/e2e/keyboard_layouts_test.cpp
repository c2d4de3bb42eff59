// Hotkeys on the keys a user presses: key code names are places on the keyboard, whatever
// layout labels them, and a hold hotkey whose key is down while the hotkeys are registered
// again still ends its dictation when the key comes up.
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/e2e/harness.hpp"

// After the test headers: Xlib's macros (Bool, Status, None) clash with them.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace velmora::e2e {
namespace {

using namespace std::chrono_literals;

// X key codes of the PC keyboard (evdev) that the tests press.
constexpr unsigned kControlL = 37;
constexpr unsigned kAltL = 64;
constexpr unsigned kSpace = 65;
constexpr unsigned kShiftL = 50;
constexpr unsigned kF9 = 75;

class Keyboard : public ::testing::Test {
 protected:
  // Xvfb goes back to its own keymap when its last client leaves: this connection stays
  // open around every layout change.
  void SetUp() override {
    ASSERT_NE(display, nullptr);
    ASSERT_TRUE(wait_for_no_instance());
  }
  void TearDown() override {
    if (!display) return;
    run_shell("setxkbmap us");
    XCloseDisplay(display);
  }
  void set_layout(const std::string& layout) {
    auto [rc, out] = run_shell("setxkbmap " + layout + " 2>&1");
    ASSERT_EQ(rc, 0) << out;
    auto [query_rc, query] = run_shell("setxkbmap -query");
    ASSERT_NE(query.find("layout:     " + layout), std::string::npos) << query;
  }
  void key(unsigned code, bool down) {
    XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_for(20ms);
  }
  void press(const std::vector<unsigned>& codes, std::chrono::milliseconds hold = 200ms) {
    for (unsigned c : codes) key(c, true);
    std::this_thread::sleep_for(hold);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) key(*it, false);
  }
  std::map<std::string, std::string> env() const {
    return {{"XDG_DATA_HOME", (home.path() / "data").string()},
            {"XDG_CONFIG_HOME", (home.path() / "config").string()},
            {"LANG", "C.UTF-8"}};
  }
  void write_settings(const std::string& identifier, const nlohmann::json& settings) const {
    const auto folder = home.path() / "data" / identifier;
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "settings.json") << nlohmann::json{{"settings", settings}}.dump();
  }
  Display* display = XOpenDisplay(nullptr);
  test_support::TempFolder home{"velmora-e2e"};
};

struct LayoutCase {
  const char* name;
  const char* layout;
  const char* code;        // the key code name of the hotkey
  unsigned place;          // the X key code of that place
  unsigned labelled = 0;   // the key this layout labels with the code's letter, when elsewhere
};

void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }

class Layouts : public Keyboard, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(Layouts, TheHotkeyIsTheKeyAtItsPlace) {
  const auto& c = GetParam();
  set_layout(c.layout);
  write_settings("dev.brannock.mirel",
                 {{"onboarded", true}, {"hotkey", std::string("Ctrl+Alt+") + c.code}, {"toggleKey", "Ctrl+Alt+Shift+F9"},
                  {"flipKey", ""}, {"feedbackKey", ""}});
  Child app({VELMORA_BINARY_DIR "/velmora"}, env());
  ASSERT_TRUE(wait_until(&tray_menu_up, 30s)) << app.output();

  if (c.labelled != 0) {
    press({kControlL, kAltL, c.labelled});
    // The program handles the keys in order: once it reports the toggle hotkey pressed after
    // it (and again, which ends that dictation), it has had the labelled key.
    for (std::size_t toggles = 1; toggles <= 2; ++toggles) {
      press({kControlL, kAltL, kShiftL, kF9});
      ASSERT_TRUE(wait_until([&] { return occurrences(app.output(), "hotkey Toggle down") == toggles; }, 10s)) << app.output();
    }
    EXPECT_EQ(app.output().find("hotkey Hold"), std::string::npos) << app.output();
  }
  press({kControlL, kAltL, c.place});
  EXPECT_TRUE(wait_until([&] { return app.output().find("hotkey Hold up") != std::string::npos; }, 5s)) << app.output();
  EXPECT_EQ(occurrences(app.output(), "hotkey Hold down"), 1u) << app.output();
  // The hotkeys were registered by the time they worked.
  EXPECT_EQ(app.output().find("[WARN] hotkey"), std::string::npos) << app.output();

  ASSERT_TRUE(click_tray_item("Quit Velmora")) << tray_menu_layout();
  EXPECT_EQ(app.wait(20s), 0) << app.output();
}

INSTANTIATE_TEST_SUITE_P(
    Keys, Layouts,
    ::testing::Values(LayoutCase{"us_KeyY", "us", "KeyY", 29},
                      // QWERTZ: the key at the Y place is labelled Z, and Y is where US has Z.
                      LayoutCase{"de_KeyY", "de", "KeyY", 29, 52},
                      LayoutCase{"de_KeyZ", "de", "KeyZ", 52, 29},
                      // AZERTY: the key at the Q place is labelled A, and Q is where US has A.
                      LayoutCase{"fr_KeyQ", "fr", "KeyQ", 24, 38},
                      // AZERTY types "&" on the Digit1 place unless Shift is held.
                      LayoutCase{"fr_Digit1", "fr", "Digit1", 10},
                      // Keys of Japanese and Brazilian boards, and a browser key: no letter on them.
                      LayoutCase{"us_IntlRo", "us", "IntlRo", 97},
                      LayoutCase{"de_NumpadComma", "de", "NumpadComma", 129},
                      LayoutCase{"fr_BrowserBack", "fr", "BrowserBack", 166}),
    [](const auto& info) { return std::string(info.param.name); });

// The hotkeys are registered again while the hold key is down (a settings save with new
// hotkey texts, the end of a pause): the key's release still ends the dictation.
TEST_F(Keyboard, ARegistrationWhileTheHoldKeyIsDownKeepsItsRelease) {
  write_settings("dev.brannock.mirel.hotkeys", {{"onboarded", true}});
  Child probe({VELMORA_BINARY_DIR "/tests/e2e/hotkeys_probe", "dev.brannock.mirel.hotkeys"}, env());
  ASSERT_TRUE(wait_until([] { return !tray_menu_layout().empty() || find_window("Velmora overlay").has_value(); }, 30s))
      << probe.output();
  // Its hotkeys are held once a registration run after the start-up's has answered.
  probe.send("register");
  ASSERT_TRUE(wait_until([&] { return occurrences(probe.output(), "REGISTERED") == 1; }, 10s)) << probe.output();

  for (const char* again : {"register", "resume"}) {
    const std::size_t downs = occurrences(probe.output(), "hotkey Hold down");
    const std::size_t ups = occurrences(probe.output(), "hotkey Hold up");
    for (unsigned c : {kControlL, kAltL, kSpace}) key(c, true);
    ASSERT_TRUE(wait_until([&] { return occurrences(probe.output(), "hotkey Hold down") == downs + 1; }, 5s)) << probe.output();
    const std::string answer = std::string(again) == "register" ? "REGISTERED" : "RESUMED";
    const std::size_t answers = occurrences(probe.output(), answer);
    probe.send(again);
    ASSERT_TRUE(wait_until([&] { return occurrences(probe.output(), answer) == answers + 1; }, 5s)) << probe.output();
    for (unsigned c : {kSpace, kAltL, kControlL}) key(c, false);
    EXPECT_TRUE(wait_until([&] { return occurrences(probe.output(), "hotkey Hold up") == ups + 1; }, 5s)) << again << "\n" << probe.output();
  }
  // And the hotkey still works as before afterwards: one press, one release.
  const std::size_t downs = occurrences(probe.output(), "hotkey Hold down");
  press({kControlL, kAltL, kSpace});
  EXPECT_TRUE(wait_until([&] { return occurrences(probe.output(), "hotkey Hold down") == downs + 1; }, 5s)) << probe.output();
  EXPECT_TRUE(wait_until([&] { return occurrences(probe.output(), "hotkey Hold up") == downs + 1; }, 5s)) << probe.output();
}

}  // namespace
}  // namespace velmora::e2e
