#pragma once
// Windows by label. Each window is a web view showing the embedded page.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/common/result.hpp"

namespace velmora::shell {

// Outer top-left corner in physical pixels of the virtual screen.
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct Monitor {
  std::int32_t x = 0;  // physical pixels
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1.0;
};

// A resizable window opens centred in the work area of the monitor under the mouse pointer,
// shrunk to fit it, frame and all; `center` places the others.
struct WindowOptions {
  std::string label;
  std::string url = "index.html";  // a path of the embedded page
  std::string title;
  int width = 800;  // inner size, logical pixels
  int height = 600;
  std::optional<std::pair<int, int>> min_size;
  bool center = false;
  bool resizable = true;
  bool visible = true;
  bool transparent = false;
  bool decorations = true;
  bool always_on_top = false;
  bool focused = true;
  bool focusable = true;
  bool all_workspaces = false;
  bool skip_taskbar = false;
  bool shadow = true;
  // The first show of a web view waits on the main loop for the page's first frame (60-110 ms
  // on a busy machine). A window that must appear at once paints that frame unseen, shown
  // with a one-pixel shape right after its page has loaded and hidden again.
  bool paint_before_first_show = false;
};

struct WindowEvent {
  enum class Kind { moved, close_requested, focused, unfocused, destroyed };
  Kind kind = Kind::moved;
  PhysicalPosition position;  // for moved
  // For close_requested: set by a listener to keep the window open.
  bool close_prevented = false;
  void prevent_close() { close_prevented = true; }
};

// Operations may be called from any thread; the backend runs them on the main thread.
// Queries from other threads wait for the main thread's answer (at most 2 s).
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_focus() = 0;
  virtual Status close() = 0;
  virtual Status move_to(PhysicalPosition position) = 0;
  virtual Status start_dragging() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<PhysicalPosition> outer_position() = 0;
  virtual Result<std::optional<Monitor>> current_monitor() = 0;
  virtual Result<std::vector<Monitor>> available_monitors() = 0;
  // The page address the web view shows now.
  virtual std::string url() = 0;
};

}  // namespace velmora::shell
