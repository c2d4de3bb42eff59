// The feedback road in the program under the headless session, with its page built for an
// intake on 127.0.0.1: the tray opens the window with the screenshot, a mark is drawn with
// the mouse, Send posts one report; with the intake down the report waits in the queue and
// goes at the next start.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "apps/desktop/feedback/tests/x_scene.hpp"
#include "core/http/tests/test_server.hpp"
#include "tests/e2e/harness.hpp"
#include "tests/e2e/screen.hpp"

namespace velmora::e2e {
namespace {

using namespace std::chrono_literals;
using http::testing::RecordedRequest;
using http::testing::Reply;
using http::testing::TestServer;
using nlohmann::json;

const std::string kTitle = "Velmora \u2013 feedback";
constexpr int kSidebar = 360;  // the form's column on the window's right

bool reddish(Rgb p) { return p.r > 170 && p.g < 90 && p.b < 90; }
bool dark(Rgb p) { return p.r + p.g + p.b < 90; }
bool queued_circle(Rgb p) { return std::abs(p.r - 0xff) < 6 && std::abs(p.g - 0xf7) < 6 && std::abs(p.b - 0xed) < 6; }

// Waits until more than `least` pixels in `box` match; `count` keeps the last count seen.
bool wait_for_pixels(const Box& box, bool (*match)(Rgb), int least, std::chrono::milliseconds timeout, int& count) {
  return wait_until(
      [&] {
        ScreenGrab(box).bounds(match, &count);
        return count > least;
      },
      timeout);
}

void type(const std::string& letters) {
  for (char c : letters) press_keys({std::string(1, c)}, 20ms);
}

class FeedbackRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(wait_for_no_instance());
    const auto data = home.path() / "data" / "dev.brannock.mirel";
    std::filesystem::create_directories(data);
    // Onboarded: the main window stays hidden, so the screen under the feedback window is empty.
    std::ofstream(data / "settings.json") << json{{"settings", {{"onboarded", true}}}}.dump();
  }
  void TearDown() override {
    if (program) quit();
  }

  void start() {
    program = std::make_unique<Child>(std::vector<std::string>{VELMORA_BINARY_DIR "/tests/e2e/feedback_program"},
                                      std::map<std::string, std::string>{
                                          {"XDG_DATA_HOME", (home.path() / "data").string()},
                                          {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                                          {"LANG", "C.UTF-8"},
                                          {"VELMORA_WEBVIEW_CONSOLE", "1"}});
    ASSERT_TRUE(wait_until(tray_menu_up, 30s)) << program->output();
  }
  // Returns once the main window's page runs: it shows that only by printing an event it got,
  // and a tray choice sends one (made twice, so the setting ends as it was).
  void wait_for_main_page() {
    const std::string heard = "event settings-changed in main: ";
    for (int attempt = 0; attempt < 10; ++attempt) {
      ASSERT_TRUE(click_tray_item("Press Enter after dictating")) << tray_menu_layout();
      const bool listening = wait_until([&] { return program->output().find(heard) != std::string::npos; }, 2s);
      ASSERT_TRUE(click_tray_item("Press Enter after dictating")) << tray_menu_layout();
      if (listening) return;
    }
    FAIL() << "the main page never listened\n" << program->output();
  }
  // Through the tray, so that the page's storage is written out as at a normal end.
  void quit() {
    EXPECT_TRUE(click_tray_item("Quit Velmora")) << tray_menu_layout();
    EXPECT_EQ(program->wait(20s), 0) << program->output();
    program.reset();
    ASSERT_TRUE(wait_for_no_instance());
  }

  // Opens the window from the tray and waits until the screenshot is in the editor; the
  // description has the keyboard focus then. Gives the canvas on the screen.
  Box open_feedback() {
    open_window();
    return wait_for_screenshot();
  }
  void open_window() {
    EXPECT_TRUE(click_tray_item("Send feedback\u2026")) << tray_menu_layout();
    std::optional<XWindowInfo> window;
    EXPECT_TRUE(wait_until([&] { return (window = find_window(kTitle)) && window->viewable; }, 30s))
        << program->output();
    if (window) this->window = Box{window->x, window->y, window->x + window->width, window->y + window->height};
  }
  Box wait_for_screenshot() {
    if (window.width() == 0) return {};
    // The screen was empty, so the screenshot is a dark picture on the editor's light panel.
    // A window not painted yet is dark all over: the picture must have the panel around it.
    std::optional<Box> canvas;
    EXPECT_TRUE(wait_until(
        [&] {
          Box left = this->window;
          left.right -= kSidebar;
          canvas = ScreenGrab(left).bounds(dark);
          return canvas && canvas->width() > 300 && canvas->height() > 150 && canvas->left > left.left + 4 &&
                 canvas->top > left.top + 4 && canvas->right < left.right - 4 && canvas->bottom < left.bottom - 4;
        },
        30s))
        << program->output();
    std::this_thread::sleep_for(300ms);
    return canvas.value_or(Box{});
  }
  void click_send() {
    // Send is the footer's last button, at the window's bottom right.
    mouse.click(window.right - 30, window.bottom - 36);
  }

  test_support::TempFolder home{"velmora-e2e"};
  std::unique_ptr<Child> program;
  Mouse mouse;
  Box window;
};

void expect_report(const RecordedRequest& request, const std::string& description) {
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/webhook/mirel-feedback");
  EXPECT_EQ(request.header("x-api-key"), VELMORA_TEST_INTAKE_KEY);
  EXPECT_EQ(request.header("content-type"), "application/json");
  const json report = json::parse(request.body, nullptr, false);
  ASSERT_TRUE(report.is_object()) << request.body.substr(0, 300);
  std::vector<std::string> keys;
  // Field order as sent: parse again keeping it.
  const auto ordered = nlohmann::ordered_json::parse(request.body);
  for (const auto& [key, value] : ordered.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "createdAt", "title", "description", "category", "severity", "email",
                                            "diagnostics", "screenshot", "attachments"}));
  EXPECT_TRUE(std::regex_match(report["id"].get<std::string>(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << report["id"];
  EXPECT_TRUE(std::regex_match(report["createdAt"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
      << report["createdAt"];
  EXPECT_EQ(report["title"], description);
  EXPECT_EQ(report["description"], description);
  EXPECT_EQ(report["category"], "bug");
  EXPECT_EQ(report["severity"], 2);
  EXPECT_EQ(report["email"], "");
  EXPECT_EQ(report["diagnostics"]["app"], "mirel 0.1.2");
  EXPECT_FALSE(report["diagnostics"]["os"].get<std::string>().empty());
  EXPECT_EQ(report["attachments"], json::array());
}

TEST_F(FeedbackRoad, TrayWindowMarkAndSendPostOneReportAndTheWindowClosesThreeSecondsLater) {
  TestServer intake(std::nullopt, VELMORA_TEST_INTAKE_PORT);
  ASSERT_EQ(intake.port(), VELMORA_TEST_INTAKE_PORT) << "the intake's port is taken";
  intake.always(Reply::json(R"({"ok":true})"));
  ASSERT_TRUE(mouse.ok());
  start();
  const Box canvas = open_feedback();
  ASSERT_GT(canvas.width(), 0);

  type("bar");
  // A box around the middle of the screenshot, then the mark must be on the screen.
  mouse.drag(canvas.left + canvas.width() / 4, canvas.top + canvas.height() / 4, canvas.left + canvas.width() * 3 / 4,
             canvas.top + canvas.height() * 3 / 4);
  int red = 0;
  EXPECT_TRUE(wait_for_pixels(canvas, reddish, 200, 10s, red)) << "no box drawn on the canvas (" << red << " red pixels)";
  click_send();

  ASSERT_TRUE(intake.wait_for_requests(1, 30s)) << program->output();
  const auto posted = intake.requests().front();
  expect_report(posted, "bar");

  // The screenshot is the monitor, as a JPEG, with the box drawn in.
  const json report = json::parse(posted.body);
  const auto picture = decode_jpeg_data_url(report["screenshot"].get<std::string>(), reddish);
  ASSERT_TRUE(picture.has_value()) << report["screenshot"].get<std::string>().substr(0, 60);
  EXPECT_EQ(picture->width, 1280);
  EXPECT_EQ(picture->height, 800);
  EXPECT_GT(picture->matching, 1000) << "the box mark is in the sent picture";

  // "Sent": the window closes by itself 3 s later.
  ASSERT_TRUE(wait_until([&] { auto w = find_window(kTitle); return !w || !w->viewable; }, 15s));
  const auto closed_after = std::chrono::duration_cast<std::chrono::milliseconds>(http::testing::Clock::now() - posted.at);
  EXPECT_GE(closed_after.count(), 2900);
  EXPECT_LT(closed_after.count(), 8000);
  // Once the program has ended, nothing of it can post again.
  quit();
  EXPECT_EQ(intake.requests().size(), 1u);
}

// The feedback queue as the web view keeps the page's storage on disk under the program's
// data folder; "" while there is none.
std::string stored_queue(const std::filesystem::path& data) {
  std::string queue;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(data / "webview" / "localstorage", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (it->path().extension() != ".localstorage") continue;  // one SQLite file per origin
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(it->path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* query = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT value FROM ItemTable WHERE key = 'mirel.feedbackQueue'", -1, &query,
                             nullptr) == SQLITE_OK &&
          sqlite3_step(query) == SQLITE_ROW) {
        // The value is UTF-16; the queue's brackets and quotes are ASCII.
        const auto* text = static_cast<const char16_t*>(sqlite3_column_blob(query, 0));
        const int units = sqlite3_column_bytes(query, 0) / 2;
        for (int i = 0; i < units; ++i) queue += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
      }
      sqlite3_finalize(query);
    }
    sqlite3_close(db);
  }
  return queue;
}

TEST_F(FeedbackRoad, AReportQueuedWhileTheIntakeIsDownIsPostedAtTheNextStart) {
  ASSERT_TRUE(mouse.ok());
  start();
  open_feedback();
  type("later");
  click_send();
  // Queued, not sent: the window stays open with the "not sent yet" panel, whose circle is
  // light orange.
  int orange = 0;
  EXPECT_TRUE(wait_for_pixels(window, queued_circle, 500, 15s, orange)) << "no queued panel (" << orange << " pixels)";
  std::this_thread::sleep_for(2s);
  const auto still = find_window(kTitle);
  ASSERT_TRUE(still && still->viewable) << "the window closed as if the report had been sent";
  quit();
  // The web view's storage process may write the queue to disk a moment after the program has
  // ended.
  const auto data = home.path() / "data" / "dev.brannock.mirel";
  EXPECT_TRUE(wait_until([&] { return stored_queue(data).find("\"description\":\"later\"") != std::string::npos; }, 30s))
      << "stored: " << stored_queue(data).substr(0, 200);

  TestServer intake(std::nullopt, VELMORA_TEST_INTAKE_PORT);
  ASSERT_EQ(intake.port(), VELMORA_TEST_INTAKE_PORT) << "the intake's port is taken";
  intake.always(Reply::json(R"({"ok":true})"));
  start();
  ASSERT_TRUE(intake.wait_for_requests(1, 30s)) << "the queue was not posted at the start\n" << program->output();
  expect_report(intake.requests().front(), "later");
  EXPECT_FALSE(find_window(kTitle).has_value()) << "the main window posts the queue; no feedback window opens";
  // The page writes the emptied queue back once the post has answered, and the web view
  // its storage to disk some time later.
  EXPECT_TRUE(wait_until([&] { return stored_queue(data) == "[]"; }, 30s)) << "stored: " << stored_queue(data).substr(0, 200);
  quit();

  // Posted once: the queue is empty now. The page reads it as it starts, and once the program
  // has ended nothing of it can post.
  start();
  wait_for_main_page();
  quit();
  EXPECT_EQ(intake.requests().size(), 1u);
}

// Patches of plain windows and of windows with an alpha channel, as a desktop has both: the
// sent picture shows each in its own colour.
TEST_F(FeedbackRoad, TheSentScreenshotHasTheScreensColours) {
  TestServer intake(std::nullopt, VELMORA_TEST_INTAKE_PORT);
  ASSERT_EQ(intake.port(), VELMORA_TEST_INTAKE_PORT) << "the intake's port is taken";
  intake.always(Reply::json(R"({"ok":true})"));
  ASSERT_TRUE(mouse.ok());
  start();
  struct Patch {
    std::uint32_t rgb;
    int depth;
    bool (*looks)(Rgb);
  };
  const Patch patches[] = {
      {0x000000, 24, [](Rgb p) { return p.r + p.g + p.b < 60; }},
      {0xffffff, 32, [](Rgb p) { return p.r > 225 && p.g > 225 && p.b > 225; }},
      {0xff0000, 32, [](Rgb p) { return p.r > 200 && p.g < 60 && p.b < 60; }},
      {0x00ff00, 32, [](Rgb p) { return p.r < 60 && p.g > 200 && p.b < 60; }},
      {0x0000ff, 32, [](Rgb p) { return p.r < 60 && p.g < 60 && p.b > 200; }},
      {0x000000, 32, [](Rgb p) { return p.r + p.g + p.b < 60; }},
  };
  const auto corner = [](std::size_t i) { return std::pair{40 + 100 * static_cast<int>(i), 40}; };
  {
    std::vector<std::unique_ptr<feedback::testing::ColourPatch>> shown;
    for (std::size_t i = 0; i < std::size(patches); ++i) {
      shown.push_back(std::make_unique<feedback::testing::ColourPatch>(corner(i).first, corner(i).second, 80, 80,
                                                                       patches[i].rgb, patches[i].depth));
      ASSERT_TRUE(shown.back()->shown());
    }
    // The screen is read before the window is made; the patches go before they hide the editor.
    open_window();
  }
  wait_for_screenshot();
  type("colours");
  click_send();
  ASSERT_TRUE(intake.wait_for_requests(1, 30s)) << program->output();
  const json report = json::parse(intake.requests().front().body);
  const auto picture = decode_jpeg_data_url(report["screenshot"].get<std::string>(), dark);
  ASSERT_TRUE(picture.has_value());
  ASSERT_EQ(picture->width, 1280);
  for (std::size_t i = 0; i < std::size(patches); ++i) {
    const Rgb seen = picture->at(corner(i).first + 40, corner(i).second + 40);
    EXPECT_TRUE(patches[i].looks(seen)) << "patch " << std::hex << patches[i].rgb << std::dec << " of depth "
                                        << patches[i].depth << " reads " << seen.r << "," << seen.g << "," << seen.b;
  }
}

// A 1024 × 768 monitor, where the window's 1120 × 760 do not fit: it opens on that monitor,
// frame and all inside the work area, whether a window manager places it or not.
TEST_F(FeedbackRoad, OnASmallMonitorTheWindowFitsItsWorkArea) {
  for (const bool with_window_manager : {true, false}) {
    SCOPED_TRACE(with_window_manager ? "this session's window manager, a small monitor with a panel"
                                     : "a small bare X server");
    std::optional<MonitorLayout> monitor_of_session;
    std::optional<TopPanel> panel;
    std::optional<OwnScreen> bare;
    Box area{0, 0, 1024, 768};  // where the window must lie, frame and all
    if (with_window_manager) {
      monitor_of_session.emplace(Box{256, 32, 256 + 1024, 32 + 768});
      ASSERT_TRUE(monitor_of_session->ok());
      // A 40-pixel panel along the monitor's top; the window manager says what it leaves.
      panel.emplace(Box{256, 32, 256 + 1024, 72});
      ASSERT_TRUE(panel->ok());
      std::optional<Box> left;
      ASSERT_TRUE(wait_until([&] { return (left = work_area()) && left->top >= 72; }, 10s));
      area = Box{std::max(256, left->left), left->top, std::min(256 + 1024, left->right),
                 std::min(32 + 768, left->bottom)};
      ASSERT_TRUE(mouse.ok());
      mouse.move(700, 400);
    } else {
      bare.emplace(1024, 768, false);
      ASSERT_TRUE(bare->up());
    }
    start();
    EXPECT_TRUE(click_tray_item("Send feedback\u2026")) << tray_menu_layout();
    ASSERT_TRUE(wait_until([&] { auto w = find_window(kTitle); return w && w->viewable; }, 30s)) << program->output();
    std::optional<Box> frame;
    const auto inside = [&] {
      frame = framed_box(kTitle);
      return frame && frame->left >= area.left && frame->top >= area.top && frame->right <= area.right &&
             frame->bottom <= area.bottom;
    };
    EXPECT_TRUE(wait_until(inside, 10s)) << "the window with its frame: "
                                         << (frame ? std::to_string(frame->left) + "," + std::to_string(frame->top) +
                                                         " to " + std::to_string(frame->right) + "," +
                                                         std::to_string(frame->bottom)
                                                   : std::string("none"));
    quit();
  }
}

}  // namespace
}  // namespace velmora::e2e
