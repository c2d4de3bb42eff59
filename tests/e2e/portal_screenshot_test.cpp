// The feedback screenshot through the real xdg-desktop-portal, whose desktop back end is ours
// (tests/e2e/screenshot_portal): it answers with a picture file of known colours, or refuses.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <gtest/gtest.h>

#include "apps/desktop/feedback/screenshot.hpp"
#include "core/common/testing/files.hpp"
#include "shell/devices/linux/portal_screenshot.hpp"
#include "tests/e2e/harness.hpp"

namespace velmora::e2e {
namespace {

using namespace std::chrono_literals;
using devices::MonitorRect;

const std::string kBackends = VELMORA_SOURCE_DIR "/tests/e2e/screenshot_portal";
const std::string kBackend =
    "gdbus call --session --dest org.freedesktop.impl.portal.Test --object-path /org/freedesktop/portal/desktop "
    "--method org.freedesktop.impl.portal.Screenshot.";

// A 6 × 4 picture: red on the left half, blue on the right, one green pixel at (4, 2).
struct Rgb {
  std::uint8_t r, g, b;
};
Rgb colour_at(int x, int y) {
  if (x == 4 && y == 2) return {0, 200, 0};
  return x < 3 ? Rgb{220, 10, 20} : Rgb{5, 15, 230};
}

class PortalScreenshot : public ::testing::Test {
 protected:
  void SetUp() override {
    picture = folder.path() / "shot.png";
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 6, 4);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 6; ++x) {
        guchar* p = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) + x * 3;
        const Rgb c = colour_at(x, y);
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

// Blue, green, red and a fourth byte of 0 (the picture has no alpha), rows from the top down.
void expect_pixels(const std::vector<std::uint8_t>& pixels, const MonitorRect& area) {
  ASSERT_EQ(pixels.size(), static_cast<std::size_t>(area.width * area.height * 4));
  for (int y = 0; y < area.height; ++y)
    for (int x = 0; x < area.width; ++x) {
      const Rgb c = colour_at(area.x + x, area.y + y);
      const std::uint8_t* p = pixels.data() + (y * area.width + x) * 4;
      EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{c.b, c.g, c.r, 0}))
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
    auto image = devices::capture_through_portal(c.monitor);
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
  EXPECT_FALSE(devices::capture_through_portal(MonitorRect{4, 0, 3, 4}));
}

TEST_F(PortalScreenshot, ARefusedOrFailedRequestGivesNoPicture) {
  for (const char* code : {"1", "2"}) {  // the user cancelled; the desktop failed
    SCOPED_TRACE(code);
    backend_call("Refuse", code);
    EXPECT_FALSE(devices::capture_through_portal(std::nullopt));
  }
  // An answer whose file is not there.
  backend_call("Refuse", "0");
  backend_call("Answer", "'file://" + (folder.path() / "gone.png").string() + "'");
  EXPECT_FALSE(devices::capture_through_portal(std::nullopt));
}

}  // namespace
}  // namespace velmora::e2e
