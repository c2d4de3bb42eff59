#pragma once
// A headless sway (wlroots) for tests: no outputs but a virtual one, no input devices, no
// Xwayland. sway refuses to run as root, so it runs as the user "nobody", in a runtime folder
// of its own that the root test process reaches all the same.
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "tests/e2e/harness.hpp"

namespace velmora::e2e {

class HeadlessSway {
 public:
  // `config` is added to sway's configuration (for example "input * xkb_layout de").
  explicit HeadlessSway(const std::string& config = "");
  ~HeadlessSway();
  HeadlessSway(const HeadlessSway&) = delete;
  HeadlessSway& operator=(const HeadlessSway&) = delete;

  bool up() const { return up_; }
  std::string output();
  // WAYLAND_DISPLAY for its clients: the socket's absolute path.
  const std::string& display() const { return display_; }
  // Runs a sway command through its IPC socket; the exit code and what swaymsg printed.
  std::pair<int, std::string> command(const std::string& command) const;

 private:
  std::filesystem::path dir_;
  std::unique_ptr<Child> child_;
  std::string display_;
  bool up_ = false;
};

}  // namespace velmora::e2e
