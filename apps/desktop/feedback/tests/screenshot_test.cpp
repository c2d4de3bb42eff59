// The screenshot: monitor choice, the BMP layout, and a real capture of the X screen.
#include "apps/desktop/feedback/screenshot.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "apps/desktop/feedback/tests/x_scene.hpp"
#include "shell/devices/screen_capture.hpp"
#include "shell/feedback_shot.hpp"

namespace velmora::feedback {
namespace {

// Reads a little-endian number byte by byte, so the result does not depend on the host. The top
// byte is made unsigned before its shift; as a plain int, a value of 128 or more would run into
// the sign bit.
std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::int32_t i32(const std::vector<std::uint8_t>& b, std::size_t at) { return static_cast<std::int32_t>(u32(b, at)); }
std::uint16_t u16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// Checks every header field of a top-down 32-bit BMP of width × height.
void expect_bmp_header(const std::vector<std::uint8_t>& file, std::int32_t width, std::int32_t height) {
  // Widened before multiplying, so the product is not computed in 32 bits.
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  // Stops this helper before it indexes a file that is too short. The calling test itself
  // continues.
  ASSERT_EQ(file.size(), 54 + pixels);
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[1], 'M');
  EXPECT_EQ(u32(file, 2), 54 + pixels);
  EXPECT_EQ(u32(file, 6), 0u);
  EXPECT_EQ(u32(file, 10), 54u);
  EXPECT_EQ(u32(file, 14), 40u);
  EXPECT_EQ(i32(file, 18), width);
  EXPECT_EQ(i32(file, 22), -height);
  EXPECT_EQ(u16(file, 26), 1);
  EXPECT_EQ(u16(file, 28), 32);
  // These six four-byte fields fill the header from offset 30 up to the pixels at 54.
  for (std::size_t at : {30, 34, 38, 42, 46, 50}) EXPECT_EQ(u32(file, at), 0u) << "offset " << at;
}

// A monitor includes its left and top edges but not its right and bottom ones. The second one
// starts at y = -200 and is 1024 high, so y = 823 is its last row and 824 lies on no monitor. Such
// a point falls back to the primary monitor, or to the first in the list if none is primary; an
// empty list gives nothing.
TEST(Screenshot, MonitorUnderThePointer) {
  using devices::MonitorRect;
  // A primary monitor at the origin, one to its left and above, one to its right.
  const std::vector<MonitorRect> layout = {
      {0, 0, 1920, 1080, true}, {-1280, -200, 1280, 1024, false}, {1920, 0, 2560, 1440, false}};
  const std::vector<MonitorRect> no_primary = {{0, 0, 800, 600, false}, {800, 0, 800, 600, false}};
  struct Case {
    const std::vector<MonitorRect>* monitors;
    std::int32_t x, y;
    std::optional<std::size_t> chosen;
  };
  const std::vector<MonitorRect> none;
  const Case cases[] = {
      {&layout, 0, 0, 0},          {&layout, 1919, 1079, 0},     {&layout, -1, 0, 1},
      {&layout, -1280, -200, 1},   {&layout, -1, 823, 1},        {&layout, -1, 824, 0},  // below it: on none
      {&layout, 1920, 0, 2},       {&layout, 4479, 1439, 2},     {&layout, 4480, 10, 0},
      {&layout, 100, -1, 0},       {&no_primary, 900, 10, 1},    {&no_primary, 5000, 5000, 0},
      {&none, 0, 0, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(devices::monitor_at(*c.monitors, c.x, c.y), c.chosen) << c.x << "," << c.y;
}

TEST(Screenshot, BmpLayout) {
  for (auto [w, h] : {std::pair{1, 1}, {3, 2}, {1280, 800}}) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w * h * 4));
    // Neighbouring bytes differ, and the pattern repeats only after 256 bytes, so swapped channels
    // or shifted data would show in the comparison.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const auto file = encode_bmp(w, h, pixels);
    expect_bmp_header(file, w, h);
    EXPECT_EQ(std::memcmp(file.data() + 54, pixels.data(), pixels.size()), 0) << "pixels are kept as they are";
  }
}

TEST(Screenshot, TakenOnceThenNothing) {
  shell::Shot shot;
  EXPECT_TRUE(take_screenshot(shot).empty());
  shot.bmp.set(encode_bmp(2, 2, std::vector<std::uint8_t>(16, 9)));
  // 54 header bytes plus 2 × 2 pixels of 4 bytes make 70.
  EXPECT_EQ(take_screenshot(shot).size(), 70u);
  EXPECT_TRUE(take_screenshot(shot).empty());
}

TEST(Screenshot, CapturesTheMonitorFromTheScreen) {
  const auto size = testing::screen_size();
  if (!size) GTEST_SKIP() << "no X display";
  // A patch in a colour whose channels differ, so the byte order shows.
  testing::ColourPatch patch(40, 30, 64, 48, 0x1a2b3c);
  ASSERT_TRUE(patch.shown());
  // The pointer selects the monitor to capture, and at (10, 10) it also stays clear of the patch.
  testing::move_pointer(10, 10);

  auto file = capture_screen();
  ASSERT_TRUE(file.has_value());
  // Expects the picture to be as large as the whole screen, which requires a single monitor
  // filling it.
  expect_bmp_header(*file, size->first, size->second);
  const auto pixel = [&](int x, int y) {
    // Rows follow each other without padding, as 4-byte pixels need none. On a screen 1280 wide,
    // pixel (40, 30) is number 38 440 and starts at byte 153 814.
    const std::size_t at = 54 + (static_cast<std::size_t>(y) * static_cast<std::size_t>(size->first) + x) * 4;
    return std::array<std::uint8_t, 3>{(*file)[at], (*file)[at + 1], (*file)[at + 2]};
  };
  // Blue, green, red; the top-left of the patch sits at its own place, rows run downwards.
  EXPECT_EQ(pixel(40, 30), (std::array<std::uint8_t, 3>{0x3c, 0x2b, 0x1a}));
  // The patch covers x from 40 to 103 and y from 30 to 77, so this is its last pixel, and the next
  // check lies just outside the corner.
  EXPECT_EQ(pixel(103, 77), (std::array<std::uint8_t, 3>{0x3c, 0x2b, 0x1a}));
  EXPECT_NE(pixel(104, 78), (std::array<std::uint8_t, 3>{0x3c, 0x2b, 0x1a}));
}

TEST(Screenshot, PatchesKeepTheirColoursAndAreOpaque) {
  const auto size = testing::screen_size();
  if (!size) GTEST_SKIP() << "no X display";
  // Plain windows and windows with an alpha channel side by side, as on a desktop: their pad
  // bytes on the screen differ, the picture must not.
  struct Patch {
    std::uint32_t rgb;
    int depth;
  };
  const Patch patches[] = {{0x000000, 24}, {0xffffff, 24}, {0xff0000, 24}, {0x00ff00, 24}, {0x0000ff, 24},
                           {0x000000, 32}, {0xffffff, 32}, {0xff0000, 32}, {0x00ff00, 32}, {0x0000ff, 32}};
  // Owning the patches here keeps them alive until the capture below has been made.
  std::vector<std::unique_ptr<testing::ColourPatch>> shown;
  for (std::size_t i = 0; i < std::size(patches); ++i) {
    // Five columns and two rows, 60 pixels apart with patches of 50, leave gaps of 10. Index 7
    // lands at x = 140, y = 260.
    shown.push_back(std::make_unique<testing::ColourPatch>(20 + 60 * static_cast<int>(i % 5),
                                                           200 + 60 * static_cast<int>(i / 5), 50, 50,
                                                           patches[i].rgb, patches[i].depth));
    ASSERT_TRUE(shown.back()->shown()) << "no visual of depth " << patches[i].depth;
  }
  testing::move_pointer(10, 10);

  auto file = capture_screen();
  ASSERT_TRUE(file.has_value());
  expect_bmp_header(*file, size->first, size->second);
  for (std::size_t i = 0; i < std::size(patches); ++i) {
    // Repeats the grid position and adds 25 to sample the middle of the patch, away from its
    // edges; index 7 is read at (165, 285).
    const int x = 20 + 60 * static_cast<int>(i % 5) + 25, y = 200 + 60 * static_cast<int>(i / 5) + 25;
    const std::size_t at = 54 + (static_cast<std::size_t>(y) * static_cast<std::size_t>(size->first) + x) * 4;
    const std::uint32_t rgb = patches[i].rgb;
    // The fourth byte must be 0xff for both depths, so a viewer that honours alpha shows each
    // patch as opaque.
    EXPECT_EQ((std::array<std::uint8_t, 4>{(*file)[at], (*file)[at + 1], (*file)[at + 2], (*file)[at + 3]}),
              (std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(rgb), static_cast<std::uint8_t>(rgb >> 8),
                                           static_cast<std::uint8_t>(rgb >> 16), 0xff}))
        << "patch " << std::hex << rgb << std::dec << " of depth " << patches[i].depth;
  }
}

}  // namespace
}  // namespace velmora::feedback
