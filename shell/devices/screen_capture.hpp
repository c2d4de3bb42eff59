#pragma once
// Reading the pixels of the monitor under the mouse pointer.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velmora::devices {

struct MonitorRect {
  std::int32_t x = 0;  // top-left corner on the virtual screen
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool primary = false;
};

// The primary monitor, else the first; nothing when there are no monitors.
inline std::optional<std::size_t> primary_monitor(std::span<const MonitorRect> monitors) {
  for (std::size_t i = 0; i < monitors.size(); ++i)
    if (monitors[i].primary) return i;
  if (monitors.empty()) return std::nullopt;
  return 0;
}

// The monitor holding the point (right and bottom edges excluded), else the primary one,
// else the first; nothing when there are no monitors.
inline std::optional<std::size_t> monitor_at(std::span<const MonitorRect> monitors, std::int32_t x, std::int32_t y) {
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const auto& m = monitors[i];
    if (x >= m.x && y >= m.y && std::int64_t{x} < std::int64_t{m.x} + m.width &&
        std::int64_t{y} < std::int64_t{m.y} + m.height)
      return i;
  }
  return primary_monitor(monitors);
}

struct ScreenImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  // Rows from the top down, four bytes a pixel: blue, green, red and 255 (opaque).
  std::vector<std::uint8_t> pixels;
};

// The whole monitor under the pointer, on a display connection of the calling thread's own,
// read from the X server or, in a Wayland session, through the desktop's Screenshot portal;
// nothing when the screen cannot be read. Any thread.
std::optional<ScreenImage> capture_monitor_under_pointer();

}  // namespace velmora::devices
