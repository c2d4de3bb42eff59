#pragma once
// A KWin (KDE Plasma's compositor) for tests: headless on a virtual output, with Xwayland, on
// the test's session bus, where it also serves KDE's global shortcuts (kglobalaccel). Keys and
// pointer motion go in through KWin's fake-input protocol, as a keyboard's and a mouse's do.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/harness.hpp"

namespace velmora::e2e {

// A window as KWin's scripting sees it.
struct KwinWindow {
  std::string caption;
  int pid = 0;
  // KWin's stacking layer: a window of a higher one is always above those of lower ones.
  int layer = 0;
  bool keep_above = false;
  bool active = false;
};

// KWin's virtual outputs: `count` of them of one size, side by side from the left.
struct KwinOutputs {
  int count = 1;
  int width = 1280;
  int height = 800;
};

class Kwin {
 public:
  // `config_home` is where KWin keeps its settings, the global shortcuts among them; a folder of
  // its own when empty. A later KWin on the same folder finds what an earlier one stored.
  explicit Kwin(std::filesystem::path config_home = {}, KwinOutputs outputs = {});
  Kwin(const Kwin&) = delete;
  Kwin& operator=(const Kwin&) = delete;

  bool up() const { return up_; }
  std::string output();
  // WAYLAND_DISPLAY for its clients.
  const std::string& wayland() const { return wayland_; }
  // The DISPLAY of its Xwayland, as KWin gives it to its own children.
  const std::string& x_display() const { return x_display_; }

  // Presses or releases the keys (Linux input key codes) in the order given; returns once KWin
  // has handled them.
  void keys_down(const std::vector<int>& codes);
  void keys_up(const std::vector<int>& codes);
  // Presses the keys in order and releases them in the reverse order.
  void press(const std::vector<int>& codes);
  // Puts the pointer at (x, y) of the outputs' layout; returns once KWin has handled it.
  void move_pointer(int x, int y);

  // KWin's windows, native and Xwayland.
  std::vector<KwinWindow> windows();
  // The active window's caption; "" when none is active.
  std::string active_caption();
  // Closes the windows with this caption as a click on their close button does.
  void close_window(const std::string& caption);

 private:
  void keys(const std::string& verb, const std::vector<int>& codes);
  // Sends one line to the fake input device and waits until KWin has handled it.
  void input(const std::string& line);
  // Runs `body` as a KWin script; gives the lines it printed with print().
  std::vector<std::string> script(const std::string& body);
  int scripts_ = 0;
  test_support::TempFolder dir_{"velmora-kwin"};
  std::unique_ptr<Child> child_;
  std::unique_ptr<Child> input_;
  bool up_ = false;
  std::string wayland_, x_display_;
};

}  // namespace velmora::e2e
