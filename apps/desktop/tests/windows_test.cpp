/*
 * Checks where the overlay window is placed. One test computes the default place from a monitor,
 * one reads a stored position from JSON, and one chooses between a stored position and a fallback.
 * The first two yield an optional position, the form in which overlay_target takes its inputs.
 */
#include "apps/desktop/lib/windows.hpp"

#include <gtest/gtest.h>

namespace velmora::lib {
namespace {

using shell::Monitor;
using shell::PhysicalPosition;

// The expected values fit x = monitor.x + (width - 248 * scale) / 2 and y = monitor.y + height -
// 120 * scale. At scale 1.5 on 1920x1080 this gives (1920 - 372) / 2 = 774 and 1080 - 180 = 900.
// Results are cut to whole pixels and held between 0 and the largest 32-bit integer.
TEST(OverlayPlace, DefaultPlaceOnMonitor) {
  struct Case {
    Monitor monitor;
    PhysicalPosition expected;
  };
  const Case cases[] = {
      {{0, 0, 1920, 1080, 1.0}, {836, 960}},
      {{0, 0, 1920, 1080, 1.5}, {774, 900}},
      {{0, 0, 1920, 1080, 1.25}, {805, 930}},
      {{1920, 0, 2560, 1440, 1.75}, {2983, 1230}},
      {{0, 0, 1367, 768, 1.0}, {559, 648}},    // 559.5 is cut to 559
      {{-1920, 0, 1920, 1080, 1.0}, {0, 960}},  // negative becomes 0
      {{2147483000, 0, 4000, 1080, 1.0}, {2147483647, 960}},
  };
  for (const auto& c : cases) {
    auto place = default_overlay_position_on(c.monitor);
    // Stops here on an empty result, since the next line dereferences it.
    ASSERT_TRUE(place.has_value());
    EXPECT_EQ(*place, c.expected) << c.monitor.x << "," << c.monitor.width << " @" << c.monitor.scale;
  }
  EXPECT_FALSE(default_overlay_position_on(std::nullopt).has_value());
}

// Both ends of the signed 32-bit range are accepted and one step beyond either is refused. "1e2"
// is a whole number, but the JSON parser reads it as floating point, so it is refused like 10.5.
TEST(OverlayPlace, StoredPositionReadsOnlyTwoIntegersInRange) {
  struct Case {
    const char* json;
    std::optional<PhysicalPosition> expected;
  };
  const Case cases[] = {
      {"[812, 1032]", PhysicalPosition{812, 1032}},
      {"[-5, 0]", PhysicalPosition{-5, 0}},
      {"[2147483647, -2147483648]", PhysicalPosition{2147483647, -2147483648}},
      {"[10, 20, 30]", std::nullopt},
      {"[\"10\", \"20\"]", std::nullopt},
      {"[10.5, 20]", std::nullopt},
      {"[1e2, 20]", std::nullopt},
      {"[2147483648, 0]", std::nullopt},
      {"[0, -2147483649]", std::nullopt},
      {"{\"x\": 1, \"y\": 2}", std::nullopt},
      {"[1]", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_overlay_pos(nlohmann::json::parse(c.json)), c.expected) << c.json;
  EXPECT_EQ(read_overlay_pos(std::nullopt), std::nullopt);
}

// The test point lies 60 pixels to the right of the stored x: 1859 gives 1919, inside a monitor
// 1920 wide, and 1860 gives 1920, outside. When no monitor holds the point, the fallback is
// returned as it is, even if it is empty.
TEST(OverlayPlace, StoredPositionIsUsedOnlyWhenAMonitorHoldsItsTestPoint) {
  const std::vector<Monitor> one{{0, 0, 1920, 1080, 1.0}};
  const PhysicalPosition fallback{836, 960};
  EXPECT_EQ(overlay_target(PhysicalPosition{100, 200}, one, fallback), (PhysicalPosition{100, 200}));
  EXPECT_EQ(overlay_target(PhysicalPosition{1900, 1070}, one, fallback), fallback);
  EXPECT_EQ(overlay_target(PhysicalPosition{1859, 1059}, one, fallback), (PhysicalPosition{1859, 1059}));
  EXPECT_EQ(overlay_target(PhysicalPosition{1860, 1059}, one, fallback), fallback);  // 1920 is outside
  EXPECT_EQ(overlay_target(PhysicalPosition{100, 200}, {}, fallback), fallback);
  EXPECT_EQ(overlay_target(std::nullopt, one, std::nullopt), std::nullopt);
  // No overflow near the edge of the 32-bit range.
  EXPECT_EQ(overlay_target(PhysicalPosition{2147483647, 2147483647}, one, fallback), fallback);
}

}  // namespace
}  // namespace velmora::lib
