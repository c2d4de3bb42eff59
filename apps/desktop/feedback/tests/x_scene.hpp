#pragma once
// A plain X window of one colour on top of everything, for screenshot tests. The X headers
// stay in the .cpp.
#include <cstdint>
#include <optional>
#include <utility>

namespace velmora::feedback::testing {

class ColourPatch {
 public:
  // `depth` 32 makes a window with an alpha channel, painted opaque: what it leaves on a
  // 24-bit screen has 255 in each pixel's pad byte, where plain windows leave 0.
  ColourPatch(int x, int y, int width, int height, std::uint32_t rgb, int depth = 24);
  ~ColourPatch();
  ColourPatch(const ColourPatch&) = delete;
  ColourPatch& operator=(const ColourPatch&) = delete;
  bool shown() const { return display_ != nullptr; }

 private:
  void* display_ = nullptr;
  unsigned long window_ = 0;
};

// The size of the X screen, or nothing without a display.
std::optional<std::pair<int, int>> screen_size();
void move_pointer(int x, int y);

}  // namespace velmora::feedback::testing
