// The feedback screenshot through the real xdg-desktop-portal, whose desktop back end is ours
// (tests/e2e/screenshot_portal): it answers with a picture file of known colours, or refuses.
// Alone, and in the program started in a sway, a GNOME or a KDE Plasma session with Xwayland.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "apps/desktop/feedback/screenshot.hpp"
#include "core/common/testing/files.hpp"
#include "core/http/tests/test_server.hpp"
#include "shell/devices/linux/portal_screenshot.hpp"
#include "tests/e2e/accessibility.hpp"
#include "tests/e2e/gnome.hpp"
#include "tests/e2e/harness.hpp"
#include "tests/e2e/kwin.hpp"
#include "tests/e2e/screen.hpp"
#include "tests/e2e/sway.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace velmora::e2e {
namespace {

using namespace std::chrono_literals;
using devices::MonitorRect;

const std::string kBackends = VELMORA_SOURCE_DIR "/tests/e2e/screenshot_portal";
const std::string kBackend =
    "gdbus call --session --dest org.freedesktop.impl.portal.Test --object-path /org/freedesktop/portal/desktop "
    "--method org.freedesktop.impl.portal.Screenshot.";

// A 6 × 4 picture: red on the left half, blue on the right, one green pixel at (4, 2).
struct Colour {
  std::uint8_t r, g, b;
};
Colour colour_at(int x, int y) {
  if (x == 4 && y == 2) return {0, 200, 0};
  return x < 3 ? Colour{220, 10, 20} : Colour{5, 15, 230};
}

class PortalScreenshot : public ::testing::Test {
 protected:
  void SetUp() override {
    picture = folder.path() / "shot.png";
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 6, 4);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 6; ++x) {
        guchar* p = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) + x * 3;
        const Colour c = colour_at(x, y);
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
      }
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, picture.c_str(), "png", nullptr, nullptr));
    g_object_unref(pixbuf);

    backend = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--template",
                                                               kBackends + "/screenshot.py"},
                                      std::map<std::string, std::string>{});
    ASSERT_TRUE(wait_until([] { return run_shell(kBackend + "Asked >/dev/null 2>&1").first == 0; }, 20s)) << backend->output();
    portal = std::make_unique<Child>(std::vector<std::string>{"/usr/libexec/xdg-desktop-portal", "--replace"},
                                     std::map<std::string, std::string>{{"XDG_DESKTOP_PORTAL_DIR", kBackends},
                                                                        {"XDG_CURRENT_DESKTOP", "test"}});
    ASSERT_TRUE(wait_until([] {
      return run_shell("gdbus introspect --session --dest org.freedesktop.portal.Desktop --object-path "
                       "/org/freedesktop/portal/desktop 2>/dev/null | grep -q org.freedesktop.portal.Screenshot").first == 0;
    }, 20s)) << portal->output();
    backend_call("Answer", "'file://" + picture.string() + "'");
  }
  void TearDown() override {
    portal.reset();
    backend.reset();
  }
  static std::string backend_call(const std::string& method, const std::string& args = "") {
    auto [rc, out] = run_shell(kBackend + method + " " + args + " 2>&1");
    EXPECT_EQ(rc, 0) << method << ": " << out;
    return out;
  }

  test_support::TempFolder folder{"velmora-portal"};
  std::filesystem::path picture;
  std::unique_ptr<Child> backend;
  std::unique_ptr<Child> portal;
};

// The capture as the feedback thread makes it: on a thread of its own, while this thread runs
// the main loop, where the portal's answer arrives. A capture that never returns fails the test
// after a minute (its thread is left to itself).
std::optional<devices::ScreenImage> capture(std::optional<MonitorRect> monitor) {
  struct Capture {
    std::atomic<bool> done{false};
    std::optional<devices::ScreenImage> image;
  };
  auto taken = std::make_shared<Capture>();
  std::thread([taken, monitor] {
    taken->image = devices::capture_through_portal(monitor);
    taken->done = true;
    g_main_context_wakeup(nullptr);
  }).detach();
  bool late = false;
  const guint limit = g_timeout_add_seconds(60, +[](gpointer flag) -> gboolean {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }, &late);
  while (!taken->done && !late) g_main_context_iteration(nullptr, TRUE);
  if (!late) g_source_remove(limit);
  if (!taken->done) {
    ADD_FAILURE() << "the capture did not return";
    return std::nullopt;
  }
  return std::move(taken->image);
}

// Blue, green, red and an opaque fourth byte, rows from the top down.
void expect_pixels(const std::vector<std::uint8_t>& pixels, const MonitorRect& area) {
  ASSERT_EQ(pixels.size(), static_cast<std::size_t>(area.width * area.height * 4));
  for (int y = 0; y < area.height; ++y)
    for (int x = 0; x < area.width; ++x) {
      const Colour c = colour_at(area.x + x, area.y + y);
      const std::uint8_t* p = pixels.data() + (y * area.width + x) * 4;
      EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{c.b, c.g, c.r, 255}))
          << "at " << x << "," << y;
    }
}

TEST_F(PortalScreenshot, TheDesktopsPictureBecomesTheFeedbackBmp) {
  struct Case {
    const char* what;
    std::optional<MonitorRect> monitor;
    MonitorRect area;  // what the picture must show
  };
  const Case cases[] = {
      {"the whole picture", std::nullopt, {0, 0, 6, 4}},
      {"the monitor on the right", MonitorRect{3, 1, 3, 3}, {3, 1, 3, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto image = capture(c.monitor);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, c.area.width);
    EXPECT_EQ(image->height, c.area.height);
    expect_pixels(image->pixels, c.area);

    // The page gets the same file as from an X11 screen: 54 header bytes, then the pixels.
    const auto bmp = feedback::encode_bmp(image->width, image->height, image->pixels);
    ASSERT_EQ(bmp.size(), 54u + static_cast<std::size_t>(c.area.width * c.area.height * 4));
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[18], c.area.width);
    EXPECT_EQ(static_cast<std::int32_t>(bmp[22] | bmp[23] << 8 | bmp[24] << 16 | bmp[25] << 24), -c.area.height);
    expect_pixels(std::vector<std::uint8_t>(bmp.begin() + 54, bmp.end()), c.area);
  }
  // Asked without a dialog for the user to shape the picture.
  const std::string asked = backend_call("Asked");
  EXPECT_NE(asked.find("interactive=False"), std::string::npos) << asked;

  // A monitor reaching past the picture gives none.
  EXPECT_FALSE(capture(MonitorRect{4, 0, 3, 4}));
}

TEST_F(PortalScreenshot, ARefusedOrFailedRequestGivesNoPicture) {
  for (const char* code : {"1", "2"}) {  // the user cancelled; the desktop failed
    SCOPED_TRACE(code);
    backend_call("Refuse", code);
    EXPECT_FALSE(capture(std::nullopt));
  }
  // An answer whose file is not there.
  backend_call("Refuse", "0");
  backend_call("Answer", "'file://" + (folder.path() / "gone.png").string() + "'");
  EXPECT_FALSE(capture(std::nullopt));
}

// The file the portal names: one it made for the request (GNOME's back end saves each
// screenshot into the user's pictures folder) is gone once read; any other is only read, and
// only when it is a regular file within the size bound.
TEST_F(PortalScreenshot, TheFileMadeForTheRequestGoesAndNoOtherIsTouched) {
  namespace fs = std::filesystem;
  const auto saved = folder.path() / "Pictures";
  fs::create_directories(saved);
  backend_call("AnswerCopies", "'" + saved.string() + "'");
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(capture(std::nullopt));
    EXPECT_TRUE(fs::is_empty(saved)) << fs::directory_iterator(saved)->path();
  }

  const auto link = folder.path() / "link.png";
  fs::create_symlink(picture, link);
  const auto pipe = folder.path() / "pipe.png";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // The picture, then nothing up to past the bound (a picture file may carry trailing bytes).
  const auto large = folder.path() / "large.png";
  fs::copy_file(picture, large);
  fs::resize_file(large, (std::uintmax_t{256} << 20) + 1);
  struct Case {
    const char* what;
    fs::path path;
    bool pictured;
  };
  const Case cases[] = {
      {"a picture that was there before", picture, true},
      {"a link to it", link, false},
      {"a pipe", pipe, false},
      {"a picture past the size bound", large, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    backend_call("Answer", "'file://" + c.path.string() + "'");
    EXPECT_EQ(capture(std::nullopt).has_value(), c.pictured);
    EXPECT_TRUE(fs::exists(fs::symlink_status(c.path)));
  }
  EXPECT_TRUE(fs::exists(picture));
}

TEST(PortalPicture, AMonitorOfTheLayoutInThePicturesPixels) {
  struct Case {
    const char* what;
    MonitorRect monitor, desktop;
    std::int32_t width, height;  // the picture's
    MonitorRect area;
  };
  const MonitorRect desktop{0, 0, 2304, 800};  // 1280 × 800 and 1024 × 768 side by side
  const Case cases[] = {
      {"sizes agree", {1280, 0, 1024, 768}, desktop, 2304, 800, {1280, 0, 1024, 768}},
      {"twice the layout", {1280, 0, 1024, 768}, desktop, 4608, 1600, {2560, 0, 2048, 1536}},
      {"the left one at one and a half", {0, 0, 1280, 800}, desktop, 3456, 1200, {0, 0, 1920, 1200}},
      {"neighbours share no column", {1280, 0, 1024, 768}, desktop, 2305, 800, {1281, 0, 1024, 768}},
      {"a layout not at the origin", {100, 50, 640, 480}, {100, 50, 1280, 480}, 2560, 960, {0, 0, 1280, 960}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const MonitorRect got = devices::monitor_in_picture(c.monitor, c.desktop, c.width, c.height);
    EXPECT_EQ((std::vector<int>{got.x, got.y, got.width, got.height}),
              (std::vector<int>{c.area.x, c.area.y, c.area.width, c.area.height}));
  }
}

// The program in a Wayland session whose windows run through Xwayland, with the portal behind
// it: the feedback page gets the part of the desktop's picture that shows the monitor under the
// pointer. What differs from one compositor to the next is how it is started, where its
// monitors are and how the pointer gets onto one.
class FeedbackShotInSession : public PortalScreenshot {
 protected:
  // Five upright stripes across each monitor, each in a colour of its own.
  using Stripes = std::array<std::uint32_t, 5>;
  static constexpr Stripes kFirst{0x000000, 0xffffff, 0xff0000, 0x00ff00, 0x0000ff};
  static constexpr Stripes kSecond{0x0000ff, 0xffff00, 0x000000, 0xff00ff, 0xffffff};

  // The session's displays as its programs get them.
  virtual std::map<std::string, std::string> session_env() const = 0;
  virtual std::string x_display() const = 0;

  // The desktop's picture as the portal gives it: the monitors' stripes, `scale` of its
  // pixels to one of the layout's.
  void paint_desktop(const std::vector<std::pair<MonitorRect, Stripes>>& monitors, int scale) {
    int width = 0, height = 0;
    for (const auto& [m, stripes] : monitors) {
      width = std::max(width, (m.x + m.width) * scale);
      height = std::max(height, (m.y + m.height) * scale);
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    gdk_pixbuf_fill(pixbuf, 0x808080ff);
    for (const auto& [m, stripes] : monitors) {
      const int w = m.width * scale, h = m.height * scale;
      for (int i = 0; i < 5; ++i) {
        GdkPixbuf* part = gdk_pixbuf_new_subpixbuf(pixbuf, m.x * scale + w * i / 5, m.y * scale, w * (i + 1) / 5 - w * i / 5, h);
        gdk_pixbuf_fill(part, stripes[static_cast<std::size_t>(i)] << 8 | 0xff);
        g_object_unref(part);
      }
    }
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, picture.c_str(), "png", nullptr, nullptr));
    g_object_unref(pixbuf);
  }

  // The monitors as the program's X server (the session's Xwayland) has them, left to right.
  std::vector<MonitorRect> layout() const {
    std::vector<MonitorRect> monitors;
    Display* display = XOpenDisplay(x_display().c_str());
    if (!display) return monitors;
    int count = 0;
    if (XRRMonitorInfo* info = XRRGetMonitors(display, DefaultRootWindow(display), True, &count)) {
      for (int i = 0; i < count; ++i) monitors.push_back({info[i].x, info[i].y, info[i].width, info[i].height});
      XRRFreeMonitors(info);
    }
    XCloseDisplay(display);
    std::sort(monitors.begin(), monitors.end(), [](auto& a, auto& b) { return a.x < b.x; });
    return monitors;
  }

  // Where Xwayland has the pointer, and the top window it is over; none while it is over no
  // window of Xwayland's.
  struct Pointer {
    int x = 0, y = 0;
    Window over = 0;
  };
  std::optional<Pointer> x_pointer() const {
    Display* display = XOpenDisplay(x_display().c_str());
    if (!display) return std::nullopt;
    Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    std::optional<Pointer> at;
    if (XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &wx, &wy, &mask) && child != 0)
      at = Pointer{x, y, child};
    XCloseDisplay(display);
    return at;
  }
  static std::string describe(const std::optional<Pointer>& at) {
    return at ? std::to_string(at->x) + "," + std::to_string(at->y) : std::string("unknown");
  }

  // What the probe's feedback page reported.
  nlohmann::json feedback_report() {
    auto env = session_env();
    env.insert({{"XDG_DATA_HOME", (folder.path() / "data").string()}, {"XDG_CONFIG_HOME", (folder.path() / "config").string()}});
    Child probe({VELMORA_BINARY_DIR "/tests/e2e/feedback_probe"}, env);
    std::string line;
    const bool reported = wait_until([&] {
      const std::string out = probe.output();
      const auto at = out.find("REPORT ");
      const auto end = at == std::string::npos ? at : out.find('\n', at);
      if (end == std::string::npos) return false;
      line = out.substr(at + 7, end - at - 7);
      return true;
    }, 90s);
    EXPECT_TRUE(reported) << probe.output();
    const std::string out = probe.output();
    EXPECT_EQ(out.find("feedback window:"), std::string::npos) << out;
    EXPECT_FALSE(probe.wait(0ms).has_value()) << "the program ended\n" << out;
    probe.terminate();
    EXPECT_TRUE(probe.wait(20s).has_value()) << probe.output();
    return reported ? nlohmann::json::parse(line, nullptr, false) : nlohmann::json();
  }

  // The page's samples of a monitor painted in `stripes`.
  static std::vector<std::string> expected_samples(const Stripes& stripes) {
    std::vector<std::string> out;
    for (std::uint32_t rgb : stripes) {
      char text[9];
      std::snprintf(text, sizeof text, "%06xff", rgb);
      out.insert(out.end(), 3, text);
    }
    return out;
  }

  // The page got `shown` in `stripes`, in the picture's pixels (`scale` to one of the layout's).
  void expect_page_shows(const MonitorRect& shown, const Stripes& stripes, int scale) {
    const auto report = feedback_report();
    const int width = shown.width * scale, height = shown.height * scale;
    EXPECT_EQ(report["label"], "feedback");
    EXPECT_EQ(report["first"]["length"], 54 + 4 * width * height) << report.dump().substr(0, 400);
    EXPECT_EQ(report["first"]["header"]["width"], width);
    EXPECT_EQ(report["first"]["header"]["height"], -height);
    EXPECT_EQ(report["first"]["samples"], nlohmann::json(expected_samples(stripes)));
    EXPECT_EQ(report["second"], 0) << "the screenshot is handed over once";
  }

  // A desktop that refuses the picture: the window opens all the same, without one.
  void expect_refused_pictures_open_the_window_without_one() {
    for (const char* code : {"1", "2"}) {  // the user cancelled; the desktop failed
      SCOPED_TRACE(code);
      backend_call("Refuse", code);
      const auto report = feedback_report();
      EXPECT_EQ(report["label"], "feedback");
      EXPECT_EQ(report["first"]["length"], 0) << report.dump().substr(0, 400);
      EXPECT_EQ(report["afterReopen"], 0);
    }
    EXPECT_EQ(requests(), 2u) << backend_call("Asked");
  }

  // The portal's non-interactive requests so far.
  static std::size_t requests() {
    const std::string asked = backend_call("Asked");
    std::size_t n = 0;
    for (auto at = asked.find("interactive=False"); at != std::string::npos; at = asked.find("interactive=False", at + 1)) ++n;
    return n;
  }
};

// The cases of a session that has one or two monitors: the page gets the one under the pointer,
// also when the desktop's picture has more pixels than the layout.
struct MonitorCase {
  const char* what;
  bool two_monitors;
  bool over_second;  // the pointer is over the second
  int scale;         // the portal's pixels to one of the layout's
};
constexpr MonitorCase kMonitorCases[] = {
    {"one monitor", false, false, 1},
    {"two monitors, the pointer over the first", true, false, 1},
    {"two monitors, the pointer over the second", true, true, 1},
    {"two monitors scaled up, the pointer over the second", true, true, 2},
};

// sway nested in the test's X server, so that its seat has a pointer.
class WaylandFeedbackShot : public FeedbackShotInSession {
 protected:
  std::map<std::string, std::string> session_env() const override {
    return {{"WAYLAND_DISPLAY", sway.wayland()}, {"DISPLAY", sway.x_display()}};
  }
  std::string x_display() const override { return sway.x_display(); }

  // Puts the pointer on an X window on `monitor`.
  void point_at(const MonitorRect& monitor, const std::string& output) {
    sway.msg("focus output " + output);
    windows.push_back(std::make_unique<Child>(std::vector<std::string>{VELMORA_BINARY_DIR "/tests/e2e/text_target"},
                                              std::map<std::string, std::string>{{"GDK_BACKEND", "x11"},
                                                                                 {"DISPLAY", sway.x_display()},
                                                                                 {"WAYLAND_DISPLAY", ""}}));
    ASSERT_TRUE(wait_until([&] { return windows.back()->output().find("READY") != std::string::npos; }, 20s));
    // Near the left edge: sway tiles the windows side by side, the first one stays there.
    const int x = monitor.x + 20, y = monitor.y + monitor.height / 2;
    std::optional<Pointer> at;
    // Moved there, as a hand would: a window mapped under a pointer that stays put may not
    // learn of it.
    ASSERT_TRUE(wait_until([&] {
      sway.msg("seat seat0 cursor set " + std::to_string(x - 1) + " " + std::to_string(y));
      sway.msg("seat seat0 cursor set " + std::to_string(x) + " " + std::to_string(y));
      return (at = x_pointer()) && at->x == x && at->y == y;
    }, 20s)) << describe(at);
  }

  Sway sway{{.nested = true, .xwayland = true}};
  std::vector<std::unique_ptr<Child>> windows;
};

TEST_F(WaylandFeedbackShot, ThePageGetsTheMonitorUnderThePointerWithItsColours) {
  ASSERT_TRUE(sway.up()) << sway.output();
  for (const auto& c : kMonitorCases) {
    SCOPED_TRACE(c.what);
    // sway's second output beside the first.
    if (c.two_monitors && layout().size() < 2) {
      sway.msg("create_output");
      sway.msg("output X11-1 pos 0 0");
      sway.msg("output X11-2 pos 1500 0");
      ASSERT_TRUE(wait_until([&] { return layout().size() == 2; }, 20s)) << sway.output();
    }
    const auto monitors = layout();
    ASSERT_EQ(monitors.size(), c.two_monitors ? 2u : 1u);
    std::vector<std::pair<MonitorRect, Stripes>> painted{{monitors[0], kFirst}};
    if (c.two_monitors) painted.push_back({monitors[1], kSecond});
    paint_desktop(painted, c.scale);
    point_at(monitors[c.over_second ? 1 : 0], c.over_second ? "X11-2" : "X11-1");
    expect_page_shows(monitors[c.over_second ? 1 : 0], c.over_second ? kSecond : kFirst, c.scale);
  }
  // One request of the desktop's a window, without a dialog for the user to shape the picture.
  EXPECT_EQ(requests(), std::size(kMonitorCases)) << backend_call("Asked");
}

TEST_F(WaylandFeedbackShot, ARefusedPictureOpensTheWindowWithoutOne) {
  ASSERT_TRUE(sway.up()) << sway.output();
  expect_refused_pictures_open_the_window_without_one();
}

// A session whose pointer the test moves through the compositor's own input, onto a small X
// window of the test's: Xwayland knows where the pointer is only while it is over one of its
// windows.
class PointerPadShot : public FeedbackShotInSession {
 protected:
  void TearDown() override {
    pad.reset();
    FeedbackShotInSession::TearDown();
  }
  // Moves the pointer to (x, y) of the monitors' layout as the compositor's input does.
  virtual void move_pointer(int x, int y) = 0;
  virtual std::string session_log() = 0;

  // The page gets the monitor that the pointer is over, of the session's one or two.
  void expect_page_shows_the_monitor_under_the_pointer(bool over_second, int scale) {
    const auto monitors = layout();
    ASSERT_FALSE(monitors.empty()) << session_log();
    std::vector<std::pair<MonitorRect, Stripes>> painted{{monitors[0], kFirst}};
    if (monitors.size() > 1) painted.push_back({monitors[1], kSecond});
    paint_desktop(painted, scale);
    const MonitorRect& under = monitors[over_second ? 1 : 0];
    point_at(under);
    if (HasFatalFailure()) return;
    expect_page_shows(under, over_second ? kSecond : kFirst, scale);
  }

  // A 20 × 20 window at (x, y) that nobody manages, shown while this lives.
  struct XPad {
    XPad(const std::string& x_display, int x, int y) : display(XOpenDisplay(x_display.c_str())) {
      if (!display) return;
      XSetWindowAttributes attributes{};
      attributes.override_redirect = True;
      attributes.background_pixel = BlackPixel(display, DefaultScreen(display));
      window = XCreateWindow(display, DefaultRootWindow(display), x, y, 20, 20, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
      XMapRaised(display, window);
      XSync(display, False);
    }
    ~XPad() {
      if (display) XCloseDisplay(display);
    }
    Display* display;
    Window window = 0;
  };
  std::unique_ptr<XPad> pad;

 private:
  // Puts the pointer on a pad in the middle of `monitor`, moved again until Xwayland has it:
  // the compositor may not show the new window yet.
  void point_at(const MonitorRect& monitor) {
    const int x = monitor.x + monitor.width / 2, y = monitor.y + monitor.height / 2;
    pad = std::make_unique<XPad>(x_display(), x - 10, y - 10);
    ASSERT_TRUE(pad->window) << "no window on " << x_display();
    std::optional<Pointer> at;
    ASSERT_TRUE(wait_until([&] {
      move_pointer(x, y);
      return (at = x_pointer()) && at->x == x && at->y == y && at->over == pad->window;
    }, 20s)) << describe(at) << "\n" << session_log();
  }
};

// The same on headless mutter (GNOME), whose virtual monitors are set at its start. The pointer
// gets onto a monitor through mutter's own remote desktop.
class MutterFeedbackShot : public PointerPadShot {
 protected:
  void TearDown() override {
    pad.reset();
    pointer.reset();
    mutter.reset();
    ::setenv("XAUTHORITY", earlier_xauthority.c_str(), 1);
    PointerPadShot::TearDown();
  }
  std::map<std::string, std::string> session_env() const override {
    return {{"WAYLAND_DISPLAY", mutter->wayland()}, {"DISPLAY", mutter->x_display()}, {"XAUTHORITY", mutter->xauthority()},
            {"XDG_CURRENT_DESKTOP", "GNOME"}};
  }
  std::string x_display() const override { return mutter->x_display(); }
  void move_pointer(int x, int y) override { EXPECT_TRUE(pointer->move_to(x, y)); }
  std::string session_log() override { return mutter->output(); }

  // A mutter with these monitors, in place of the one before.
  void start(const std::vector<std::string>& monitors) {
    pad.reset();
    pointer.reset();
    mutter.reset();
    mutter = std::make_unique<Mutter>(true, monitors);
    ASSERT_TRUE(mutter->up()) << mutter->output();
    // The test's own connections to Xwayland need mutter's cookie too.
    ::setenv("XAUTHORITY", mutter->xauthority().c_str(), 1);
    pointer = std::make_unique<MutterInput>();
    ASSERT_TRUE(pointer->up()) << mutter->output();
  }

  std::unique_ptr<Mutter> mutter;
  std::unique_ptr<MutterInput> pointer;
  std::string earlier_xauthority = std::getenv("XAUTHORITY") ? std::getenv("XAUTHORITY") : "";
};

TEST_F(MutterFeedbackShot, ThePageGetsTheMonitorUnderThePointerWithItsColours) {
  for (const auto& c : kMonitorCases) {
    SCOPED_TRACE(c.what);
    // Two of other sizes, left to right.
    const std::vector<std::string> monitors =
        c.two_monitors ? std::vector<std::string>{"800x600", "640x480"} : std::vector<std::string>{"1280x800"};
    if (!mutter || layout().size() != monitors.size()) start(monitors);
    ASSERT_EQ(layout().size(), monitors.size()) << mutter->output();
    expect_page_shows_the_monitor_under_the_pointer(c.over_second, c.scale);
  }
  EXPECT_EQ(requests(), std::size(kMonitorCases)) << backend_call("Asked");
}

TEST_F(MutterFeedbackShot, ARefusedPictureOpensTheWindowWithoutOne) {
  start({"1280x800"});
  expect_refused_pictures_open_the_window_without_one();
}

// The same on headless KWin (KDE Plasma), whose virtual outputs sit side by side, one size for
// all. The pointer moves through KWin's fake input.
class KwinFeedbackShot : public PointerPadShot {
 protected:
  void TearDown() override {
    pad.reset();
    kwin.reset();
    PointerPadShot::TearDown();
  }
  std::map<std::string, std::string> session_env() const override {
    return {{"WAYLAND_DISPLAY", kwin->wayland()}, {"DISPLAY", kwin->x_display()}, {"XDG_CURRENT_DESKTOP", "KDE"}};
  }
  std::string x_display() const override { return kwin->x_display(); }
  void move_pointer(int x, int y) override { kwin->move_pointer(x, y); }
  std::string session_log() override { return kwin->output(); }

  // A KWin with these outputs, in place of the one before.
  void start(const KwinOutputs& outputs) {
    pad.reset();
    kwin.reset();
    kwin = std::make_unique<Kwin>(std::filesystem::path{}, outputs);
    ASSERT_TRUE(kwin->up()) << kwin->output();
  }

  std::unique_ptr<Kwin> kwin;
};

TEST_F(KwinFeedbackShot, ThePageGetsTheMonitorUnderThePointerWithItsColours) {
  for (const auto& c : kMonitorCases) {
    SCOPED_TRACE(c.what);
    const KwinOutputs outputs = c.two_monitors ? KwinOutputs{2, 800, 600} : KwinOutputs{1, 1280, 800};
    if (!kwin || layout().size() != static_cast<std::size_t>(outputs.count)) start(outputs);
    ASSERT_EQ(layout().size(), static_cast<std::size_t>(outputs.count)) << kwin->output();
    expect_page_shows_the_monitor_under_the_pointer(c.over_second, c.scale);
  }
  EXPECT_EQ(requests(), std::size(kMonitorCases)) << backend_call("Asked");
}

TEST_F(KwinFeedbackShot, ARefusedPictureOpensTheWindowWithoutOne) {
  start({});
  expect_refused_pictures_open_the_window_without_one();
}

// The X server of this process's own key presses while it lives.
class KeysTo {
 public:
  explicit KeysTo(const std::string& x_display) {
    if (const char* earlier = std::getenv("DISPLAY")) earlier_ = earlier;
    ::setenv("DISPLAY", x_display.c_str(), 1);
  }
  ~KeysTo() { ::setenv("DISPLAY", earlier_.c_str(), 1); }

 private:
  std::string earlier_;
};

// The whole road in the program as it is built (its page for an intake on 127.0.0.1): the
// tray opens the feedback window, whose page shows the desktop's picture and sends it; with
// the picture refused the report goes without one.
TEST_F(WaylandFeedbackShot, TheSentReportCarriesTheDesktopsPicture) {
  ASSERT_TRUE(sway.up()) << sway.output();
  accessibility_init();
  http::testing::TestServer intake(std::nullopt, VELMORA_TEST_INTAKE_PORT);
  ASSERT_EQ(intake.port(), VELMORA_TEST_INTAKE_PORT) << "the intake's port is taken";
  intake.always(http::testing::Reply::json(R"({"ok":true})"));
  const auto monitors = layout();
  ASSERT_EQ(monitors.size(), 1u);
  paint_desktop({{monitors[0], kFirst}}, 1);
  point_at(monitors[0], "X11-1");
  const auto data = folder.path() / "data" / "dev.brannock.mirel";
  std::filesystem::create_directories(data);
  std::ofstream(data / "settings.json") << R"({"settings":{"onboarded":true}})";

  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "refused" : "answered");
    if (refused) backend_call("Refuse", "2");
    ASSERT_TRUE(wait_for_no_instance());  // the first round's program has let go of its name
    Child program({VELMORA_BINARY_DIR "/tests/e2e/feedback_program"},
                  {{"XDG_DATA_HOME", (folder.path() / "data").string()},
                   {"XDG_CONFIG_HOME", (folder.path() / "config").string()},
                   {"LANG", "C.UTF-8"},
                   {"NO_AT_BRIDGE", "0"},  // the headless session turns the bridge off
                   {"WAYLAND_DISPLAY", sway.wayland()},
                   {"DISPLAY", sway.x_display()}});
    ASSERT_TRUE(wait_until(tray_menu_up, 30s)) << program.output();
    EXPECT_TRUE(click_tray_item("Send feedback\u2026")) << tray_menu_layout();
    const std::size_t before = intake.requests().size();
    {
      KeysTo keys(sway.x_display());
      // The description takes the keyboard once the picture is in (or refused). Send is
      // clicked only once the letter is in it: a click before would take the keyboard from it.
      Element description, send;
      ASSERT_TRUE(wait_until([&] {
        const Element app = application_of(program.pid());
        return app && (description = find(app, "entry", "What happened, or what would you like?")) &&
               description.focused();
      }, 30s)) << program.output();
      ASSERT_TRUE(wait_until([&] {
        if (description.text().empty()) press_keys({"x"}, 20ms);
        return !description.text().empty();
      }, 20s)) << program.output();
      ASSERT_TRUE(wait_until([&] {
        const Element app = application_of(program.pid());
        return app && (send = find(app, "push button", "Send")) && send.enabled() && send.box();
      }, 20s)) << outline(application_of(program.pid()));
      const ScreenBox box = *send.box();
      sway.msg("seat seat0 cursor set " + std::to_string(box.centre_x()) + " " + std::to_string(box.centre_y()));
      sway.msg("seat seat0 cursor press button1");
      sway.msg("seat seat0 cursor release button1");
      ASSERT_TRUE(intake.wait_for_requests(before + 1, 30s)) << program.output();
    }
    const auto report = nlohmann::json::parse(intake.requests().back().body, nullptr, false);
    ASSERT_TRUE(report.is_object());
    if (refused) {
      EXPECT_TRUE(report["screenshot"].is_null()) << report["screenshot"].dump().substr(0, 60);
    } else {
      ASSERT_TRUE(report["screenshot"].is_string()) << "no picture in the report: " << report["screenshot"].dump();
      const auto picture = decode_jpeg_data_url(report["screenshot"].get<std::string>(), [](Rgb) { return false; });
      ASSERT_TRUE(picture.has_value()) << report["screenshot"].get<std::string>().substr(0, 60);
      EXPECT_EQ(picture->width, monitors[0].width);
      EXPECT_EQ(picture->height, monitors[0].height);
      // Each stripe in its colour, give or take what the JPEG makes of it.
      for (int i = 0; i < 5; ++i) {
        const std::uint32_t rgb = kFirst[static_cast<std::size_t>(i)];
        const Rgb seen = picture->at(picture->width * (2 * i + 1) / 10, picture->height / 2);
        EXPECT_LT(std::abs(seen.r - static_cast<int>(rgb >> 16)) + std::abs(seen.g - static_cast<int>(rgb >> 8 & 0xff)) +
                      std::abs(seen.b - static_cast<int>(rgb & 0xff)),
                  30)
            << "stripe " << i << " reads " << seen.r << "," << seen.g << "," << seen.b;
      }
    }
    EXPECT_EQ(program.output().find("feedback window:"), std::string::npos) << program.output();
    program.terminate();
    EXPECT_TRUE(program.wait(20s).has_value()) << program.output();
  }
  EXPECT_EQ(requests(), 2u) << backend_call("Asked");
}

}  // namespace
}  // namespace velmora::e2e
