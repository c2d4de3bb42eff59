// The feedback window under the headless session: opened by the page's command and by the
// tray, with the screenshot handed over once.
#include <algorithm>
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/e2e/harness.hpp"
#include "tests/e2e/screen.hpp"

namespace velmora::e2e {
namespace {

using namespace std::chrono_literals;

const std::string kTitle = "Velmora \u2013 feedback";

// Reads the X screen's size from xdpyinfo, whose line "dimensions: 1280x800 pixels (...)" gives
// {1280, 800}. The pattern asks for "pixels" after the numbers, so the size in millimeters on the
// same line cannot match. Without a match it gives {0, 0}, which the caller has to turn into a
// failure.
std::pair<int, int> screen_size() {
  const auto out = run_shell("xdpyinfo | grep dimensions").second;
  std::smatch m;
  if (!std::regex_search(out, m, std::regex(R"((\d+)x(\d+) pixels)"))) return {0, 0};
  return {std::stoi(m[1]), std::stoi(m[2])};
}

// The probe's own feedback page makes the calls and prints one REPORT line; this test parses that
// line and compares it with the X server's view of the screen and the window.
TEST(FeedbackWindow, OpensFromTheCommandWithTheScreenshotOnce) {
  test_support::TempFolder home{"velmora-e2e"};
  Child probe({VELMORA_BINARY_DIR "/tests/e2e/feedback_probe"},
              {{"XDG_DATA_HOME", (home.path() / "data").string()}, {"XDG_CONFIG_HOME", (home.path() / "config").string()}});
  ASSERT_TRUE(wait_until([&] { return probe.output().find("REPORT ") != std::string::npos; }, 90s)) << probe.output();
  // The output may be read while the line is still being written, so the test also waits for the
  // newline that ends it; a JSON text cut short would not parse.
  ASSERT_TRUE(wait_until([&] { return probe.output().find('\n', probe.output().find("REPORT ")) != std::string::npos; },
                         10s));
  const std::string out = probe.output();
  const auto at = out.find("REPORT ");
  // The 7 is the length of "REPORT ". With the word at 100 and the newline at 150, the JSON starts
  // at 107 and is 150 - 100 - 7 = 43 characters long.
  const auto report = nlohmann::json::parse(out.substr(at + 7, out.find('\n', at) - at - 7));

  const auto [width, height] = screen_size();
  ASSERT_GT(width, 0);
  EXPECT_EQ(report["label"], "feedback");
  // A BMP has 14 bytes of file header and 40 of info header, then 4 bytes a pixel here: 1280 x 800
  // gives 54 + 4096000 = 4096054. The negative height below marks rows stored from the top down.
  EXPECT_EQ(report["first"]["length"], 54 + 4 * width * height) << report.dump();
  EXPECT_EQ(report["first"]["header"],
            (nlohmann::json{{"signature", "BM"}, {"size", 54 + 4 * width * height}, {"offset", 54}, {"info", 40},
                            {"width", width}, {"height", -height}, {"planes", 1}, {"bits", 32},
                            {"compression", 0}}));
  EXPECT_EQ(report["second"], 0) << "the screenshot is handed over once";
  EXPECT_EQ(report["reopen"], nullptr);
  EXPECT_EQ(report["afterReopen"], 0) << "bringing the window forward takes no new screenshot";
  EXPECT_EQ(report["inner"], (nlohmann::json{1120, 760}));

  auto window = find_window(kTitle);
  ASSERT_TRUE(window.has_value());
  EXPECT_TRUE(window->viewable);
  EXPECT_EQ(window->width, 1120);
  EXPECT_EQ(window->height, 760);
  EXPECT_EQ(out.find("feedback window:"), std::string::npos) << out;
  probe.terminate();
}

TEST(FeedbackWindow, OpensFromTheTrayAndTakesTheKeyboard) {
  test_support::TempFolder home{"velmora-e2e"};
  // The application the user was typing into.
  Child target({VELMORA_BINARY_DIR "/tests/e2e/text_target"}, {});
  ASSERT_TRUE(wait_until([&] { return target.output().find("READY") != std::string::npos; }, 10s));
  // The target must hold the focus before the program starts; otherwise the later check that the
  // key did not reach it would prove nothing.
  ASSERT_TRUE(wait_until([] { return focused_title() == "text target"; }, 10s)) << focused_title().value_or("(none)");
  const std::string menu =
      "gdbus call --session --dest dev.brannock.mirel --object-path /org/ayatana/NotificationItem/tray/Menu ";
  Child app({VELMORA_BINARY_DIR "/velmora"}, {{"XDG_DATA_HOME", (home.path() / "data").string()},
                                              {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                                              {"LANG", "C.UTF-8"}});
  std::string layout;
  // The tray's menu answers only some time after the start, so the call is repeated until it
  // succeeds; `layout` keeps the last answer for the search below.
  ASSERT_TRUE(wait_until(
      [&] {
        auto [code, text] = run_shell(menu + "--method com.canonical.dbusmenu.GetLayout 0 -- -1 '[]' 2>/dev/null");
        layout = text;
        return code == 0;
      },
      30s))
      << app.output();
  std::smatch m;
  // Captures the number in front of the item's properties, which is the id the click needs: "(7,
  // {... 'label': <'Send feedback" gives 7. The [^}]* cannot cross a closing brace, so the id of
  // an earlier item is not paired with this label.
  ASSERT_TRUE(std::regex_search(layout, m, std::regex(R"(\((\d+), \{[^}]*'label': <'Send feedback)"))) << layout;
  const std::string click =
      menu + "--method com.canonical.dbusmenu.Event " + m[1].str() + " clicked '<0>' 0 >/dev/null 2>&1";
  // Taken before the click and from the X server's clock, so a user time on the window that is at
  // least this large cannot stem from anything before the click.
  const unsigned long asked = x_server_time();
  run_shell(click);
  ASSERT_TRUE(wait_until([&] { auto w = find_window(kTitle); return w && w->viewable; }, 30s)) << app.output();
  auto window = find_window(kTitle);
  EXPECT_EQ(window->width, 1120);
  EXPECT_EQ(window->height, 760);
  // Mapped as what the user asked for just now, so that a window manager with focus-stealing
  // prevention gives it the focus as well.
  const auto shown = window_user_time(kTitle);
  EXPECT_TRUE(shown.has_value()) << "no _NET_WM_USER_TIME";
  EXPECT_GE(shown.value_or(0), asked);
  EXPECT_TRUE(wait_until([] { return focused_title() == kTitle; }, 10s)) << focused_title().value_or("(none)");
  press_keys({"x"}, 20ms);
  // The field has handled every key that reached it before its answer.
  EXPECT_NE(ask_clipboard(target, "get"), "") << target.output();
  EXPECT_EQ(target.output().find("TEXT"), std::string::npos) << "the key went to the application that had the focus";
  const auto icons = window_icons(kTitle);
  const auto icon = icon_from_png(VELMORA_SOURCE_DIR "/apps/desktop/config/icons/32x32.png");
  ASSERT_TRUE(icon.has_value());
  EXPECT_NE(std::find(icons.begin(), icons.end(), *icon), icons.end()) << "not the program's icon";

  // A second click only brings the same window forward.
  const unsigned long again = x_server_time();
  run_shell(click);
  EXPECT_TRUE(wait_until([&] { return window_user_time(kTitle).value_or(0) >= again; }, 30s)) << "not brought forward";
  EXPECT_EQ(app.output().find("feedback window:"), std::string::npos) << app.output();
  app.terminate();
}

}  // namespace
}  // namespace velmora::e2e
