#pragma once
// Screen pixels, the mouse through XTest, and JPEG pictures decoded by the system's image
// loader, for tests that look at what the program shows and sends.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora::e2e {

struct Rgb {
  int r = 0, g = 0, b = 0;
};

struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
  int width() const { return right - left; }
  int height() const { return bottom - top; }
};

// The screen's pixels in a rectangle (screen coordinates).
class ScreenGrab {
 public:
  explicit ScreenGrab(Box box);
  bool ok() const { return !pixels_.empty(); }
  // The smallest box around the pixels that match, or none; `count` gets how many matched.
  std::optional<Box> bounds(const std::function<bool(Rgb)>& match, int* count = nullptr) const;

 private:
  Box box_;
  std::vector<Rgb> pixels_;  // row by row
};

// The mouse through XTest; a drag moves in small steps, so the page sees pointer moves.
class Mouse {
 public:
  Mouse();
  ~Mouse();
  Mouse(const Mouse&) = delete;
  Mouse& operator=(const Mouse&) = delete;
  bool ok() const { return display_ != nullptr; }
  void move(int x, int y);
  void button(bool down);
  void click(int x, int y);
  void drag(int x1, int y1, int x2, int y2);

 private:
  void* display_ = nullptr;
};

struct DecodedPicture {
  int width = 0, height = 0;
  int matching = 0;  // pixels that matched
};
// A "data:image/jpeg;base64," address decoded; none when it is not a JPEG that decodes.
std::optional<DecodedPicture> decode_jpeg_data_url(const std::string& url, const std::function<bool(Rgb)>& match);

}  // namespace velmora::e2e
