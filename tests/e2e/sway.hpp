#pragma once
// A sway (wlroots) for tests: headless with a virtual output and no input devices, or nested
// in the test's X server, whose X11 back end takes the keys that XTest presses there; with or
// without Xwayland. sway refuses to run as root, so it runs in a user namespace of its own, as
// a user with an account of its own there.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/harness.hpp"

namespace velmora::e2e {

struct SwayOptions {
  bool nested = false;  // in the test's X server instead of headless
  bool xwayland = false;
  std::string config;  // added to sway's configuration (for example "input * xkb_layout de")
};

class Sway {
 public:
  explicit Sway(SwayOptions options = {});
  Sway(const Sway&) = delete;
  Sway& operator=(const Sway&) = delete;

  bool up() const { return up_; }
  std::string output();
  // WAYLAND_DISPLAY for its clients: the socket's absolute path.
  const std::string& wayland() const { return wayland_; }
  // SWAYSOCK for its clients: the IPC socket's path.
  const std::string& ipc_socket() const { return socket_; }
  // The DISPLAY of its Xwayland, as sway gives it to its own children.
  const std::string& x_display() const { return x_display_; }
  // Runs a sway command through its IPC socket and expects it to succeed; what swaymsg printed.
  std::string msg(const std::string& command) const;
  // Adds the lines to its configuration file and has it read the file again, as a user
  // installs lines there: swaymsg reload.
  void add_to_config(const std::vector<std::string>& lines);
  // The name or application id of every window sway manages, the focused one marked with a "*".
  std::vector<std::string> views() const;

 private:
  test_support::TempFolder dir_{"velmora-sway"};
  std::unique_ptr<Child> child_;
  bool up_ = false;
  std::string config_;  // what its configuration file holds
  std::string socket_, wayland_, x_display_;
};

// Binds the hold hotkey in sway with the lines the program logged for it (`out`).
void bind_hold_hotkey(const Sway& sway, const std::string& out);

}  // namespace velmora::e2e
