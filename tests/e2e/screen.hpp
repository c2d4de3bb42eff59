#pragma once
// Screen pixels, the mouse through XTest, and JPEG pictures decoded by the system's image
// loader, for tests that look at what the program shows and sends.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::e2e {

class Child;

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
  std::vector<Rgb> pixels;  // row by row
  Rgb at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};
// A "data:image/jpeg;base64," address decoded; none when it is not a JPEG that decodes.
std::optional<DecodedPicture> decode_jpeg_data_url(const std::string& url, const std::function<bool(Rgb)>& match);

// The title of the window that holds the keyboard focus: the focus window's, or that of its
// nearest titled ancestor; none when the focus is nowhere or on the root.
std::optional<std::string> focused_title();

// The window titled `title` (the largest) with its window manager's frame around it, from the
// frame extents the window manager publishes (none: no frame).
std::optional<Box> framed_box(const std::string& title);

// A window icon: width × height pixels, each 0xAARRGGBB, rows from the top.
struct Icon {
  int width = 0, height = 0;
  std::vector<std::uint32_t> argb;
  bool operator==(const Icon&) const = default;
};
// The pictures in the _NET_WM_ICON of the window titled `title` (the largest).
std::vector<Icon> window_icons(const std::string& title);
// A PNG file as an icon; none when it does not load.
std::optional<Icon> icon_from_png(const std::string& path);

// The WM_CLASS of the window titled `title` (the largest): its instance name and its class, as
// task bars group windows by; none without one.
struct WindowClass {
  std::string name;
  std::string class_name;
  bool operator==(const WindowClass&) const = default;
};
std::optional<WindowClass> window_class(const std::string& title);

// The X server's time now, and the _NET_WM_USER_TIME of the window titled `title` (the time
// of the last user request the window answers, which a window manager weighs before it hands
// a new window the focus).
unsigned long x_server_time();
std::optional<unsigned long> window_user_time(const std::string& title);

// The names of the _NET_WM_STATE atoms of the window titled `title` (the largest), and the
// titles of the windows the window manager keeps, from the bottom of the stack to its top.
std::vector<std::string> window_states(const std::string& title);
std::vector<std::string> stacked_titles();

// A panel along the top of the screen over `box`, as a desktop has: a dock window that
// reserves its strip (_NET_WM_STRUT_PARTIAL), so the window manager's work area leaves it out.
class TopPanel {
 public:
  explicit TopPanel(Box box);
  ~TopPanel();
  TopPanel(const TopPanel&) = delete;
  TopPanel& operator=(const TopPanel&) = delete;
  bool ok() const { return display_ != nullptr; }

 private:
  void* display_ = nullptr;
  unsigned long window_ = 0;
};

// The window manager's work area of the current desktop (_NET_WORKAREA); none without one.
std::optional<Box> work_area();

// The screen shown as one monitor covering `box` (RandR 1.5), for as long as this lives;
// programs started meanwhile see that monitor only.
class MonitorLayout {
 public:
  explicit MonitorLayout(Box box);
  ~MonitorLayout();
  MonitorLayout(const MonitorLayout&) = delete;
  MonitorLayout& operator=(const MonitorLayout&) = delete;
  bool ok() const { return name_ != 0; }

 private:
  void* display_ = nullptr;
  unsigned long name_ = 0;
};

// An X server of its own, `width` × `height`, that this process and the programs it starts
// use while this lives; with the session's window manager on it (without its key bindings)
// unless `window_manager` is false.
class OwnScreen {
 public:
  OwnScreen(int width, int height, bool window_manager = true);
  ~OwnScreen();
  OwnScreen(const OwnScreen&) = delete;
  OwnScreen& operator=(const OwnScreen&) = delete;
  bool up() const { return up_; }
  // What the server and the window manager wrote, for a screen that did not come up.
  std::string output() const;

 private:
  bool start(int display, int width, int height, bool window_manager);
  void stop();
  std::unique_ptr<Child> server_;
  std::unique_ptr<Child> window_manager_;
  std::string earlier_;
  bool switched_ = false;
  bool up_ = false;
};

}  // namespace velmora::e2e
