// Hotkeys as the desktop's own key bindings deliver them: the program's bus actions (what
// GNOME's custom shortcuts and sway's bindsym lines run), in the X11 test session and in a
// GNOME Wayland session on headless mutter with Xwayland.
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/e2e/harness.hpp"

namespace velmora::e2e {
namespace {

using namespace std::chrono_literals;

const std::string kSentence = "Hello from the test model.";
const std::string kActions =
    "gdbus call --session --dest dev.brannock.mirel --object-path /dev/brannock/mirel --method org.gtk.Actions.Activate ";

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A user's key binding running the program's action for a hotkey text.
void activate(const std::string& action, const std::string& hotkey) {
  auto [rc, out] = run_shell(kActions + action + " \"[<'" + hotkey + "'>]\" \"{}\" 2>&1");
  EXPECT_EQ(rc, 0) << out;
}

class SessionHotkeys : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(wait_for_no_instance());
    std::filesystem::create_directories(data_dir());
    auto [rc, out] = run_shell(std::string(VELMORA_BINARY_DIR "/tests/e2e/make_test_model ") +
                               (data_dir() / "models").string() + " base '" + kSentence + "'");
    ASSERT_EQ(rc, 0) << out;
    std::ofstream(data_dir() / "settings.json") << nlohmann::json{
        {"settings", {{"onboarded", true}, {"model", "base"}, {"correct", false}, {"language", "en"}}}}.dump();
  }
  std::filesystem::path data_dir() const { return home.path() / "data" / "dev.brannock.mirel"; }
  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) const {
    std::map<std::string, std::string> e{{"XDG_DATA_HOME", (home.path() / "data").string()},
                                         {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                                         {"LANG", "C.UTF-8"},
                                         {"VELMORA_WEBVIEW_CONSOLE", "1"}};
    for (auto& [k, v] : extra) e[k] = v;
    return e;
  }
  std::unique_ptr<Child> start_probe(std::map<std::string, std::string> extra = {}) const {
    auto probe = std::make_unique<Child>(std::vector<std::string>{VELMORA_BINARY_DIR "/tests/e2e/session_probe"},
                                         env(std::move(extra)));
    EXPECT_TRUE(wait_until(&tray_menu_up, 30s)) << probe->output();
    return probe;
  }
  // The bar's page listens once it has printed an event it got (see the dictation tests).
  static void wait_for_overlay_page(Child& app) {
    const std::string heard = "event settings-changed in overlay: ";
    for (int attempt = 0; attempt < 10; ++attempt) {
      ASSERT_TRUE(click_tray_item("Press Enter after dictating")) << tray_menu_layout();
      const bool listening = wait_until([&] { return app.output().find(heard) != std::string::npos; }, 2s);
      ASSERT_TRUE(click_tray_item("Press Enter after dictating")) << tray_menu_layout();
      if (listening) {
        std::this_thread::sleep_for(300ms);
        return;
      }
    }
    FAIL() << "the overlay page never listened\n" << app.output();
  }
  static void send_and_wait(Child& probe, const std::string& line, const std::string& answer) {
    const std::size_t before = count(probe.output(), answer);
    probe.send(line);
    ASSERT_TRUE(wait_until([&] { return count(probe.output(), answer) > before; }, 10s)) << line << "\n" << probe.output();
  }
  test_support::TempFolder home{"velmora-e2e"};
};

// The X11 session: the actions reach the program beside its key grabs.
TEST_F(SessionHotkeys, BusActionsHoldAndToggleADictation) {
  Child target({VELMORA_BINARY_DIR "/tests/e2e/text_target"}, {});
  ASSERT_TRUE(wait_until([&] { return target.output().find("READY") != std::string::npos; }, 10s));
  auto probe = start_probe();
  wait_for_overlay_page(*probe);

  // Pressed and released as sway's bindsym and bindsym --release lines run them.
  activate("hotkey-down", "Ctrl+Alt+Space");
  ASSERT_TRUE(wait_until([&] { return probe->output().find("hotkey Hold down") != std::string::npos; }, 5s)) << probe->output();
  EXPECT_TRUE(wait_until([&] { return probe->output().find("event overlay: {\"state\":\"listening\"") != std::string::npos; }, 5s))
      << probe->output();
  std::this_thread::sleep_for(1500ms);
  activate("hotkey-up", "Ctrl+Alt+Space");
  EXPECT_TRUE(wait_until([&] { return probe->output().find("hotkey Hold up") != std::string::npos; }, 5s)) << probe->output();
  ASSERT_TRUE(wait_until([&] { return target.output().find("TEXT " + kSentence + "\n") != std::string::npos; }, 60s))
      << target.output() << probe->output();

  // A text that names no registered hotkey, however it is written, and every action while
  // the page captures a hotkey, do nothing.
  std::this_thread::sleep_for(1500ms);  // the bar's last state goes
  const std::size_t downs = count(probe->output(), "hotkey ");
  activate("hotkey-down", "Ctrl+Alt+F7");
  activate("hotkey-down", "not a hotkey");
  send_and_wait(*probe, "pause", "PAUSED");
  activate("hotkey-down", "Ctrl+Alt+Space");
  activate("hotkey-up", "Ctrl+Alt+Space");
  send_and_wait(*probe, "resume", "RESUMED");
  EXPECT_EQ(count(probe->output(), "hotkey "), downs) << probe->output();

  // A toggle hotkey only counts its presses; a text with the modifiers in another order names
  // the same hotkey.
  send_and_wait(*probe, "apply toggleKey=Ctrl+Alt+Shift+F9", "APPLIED");
  activate("hotkey-down", "Shift+Alt+Ctrl+F9");
  ASSERT_TRUE(wait_until([&] { return probe->output().find("hotkey Toggle down") != std::string::npos; }, 5s)) << probe->output();
  activate("hotkey-up", "Ctrl+Alt+Shift+F9");
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(probe->output().find("event overlay: {\"state\":\"working\"}", probe->output().find("hotkey Toggle down")),
            std::string::npos)
      << probe->output();
  // (The pause brought the main window forward, so the text goes there this time.)
  activate("hotkey-down", "Ctrl+Alt+Shift+F9");
  EXPECT_TRUE(wait_until([&] { return count(probe->output(), "event overlay: {\"state\":\"inserted\"") == 2; }, 60s))
      << probe->output();
  probe->terminate();
  EXPECT_EQ(probe->wait(20s), 0) << probe->output();
}

}  // namespace
}  // namespace velmora::e2e
