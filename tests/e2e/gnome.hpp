#pragma once
// A GNOME Wayland session for tests: headless mutter with or without Xwayland, and the real
// xdg-desktop-portal with the desktop back ends of a folder of the test's choice, both on the
// test session's bus.
#include <filesystem>
#include <string>

#include "tests/e2e/harness.hpp"

namespace velmora::e2e {

class Mutter {
 public:
  explicit Mutter(bool xwayland = true);
  bool up() const { return up_; }
  std::string output() { return child_.output(); }
  const std::string& wayland() const { return wayland_; }
  const std::string& x_display() const { return x_display_; }
  // The cookie file that lets a client into its Xwayland, as a GNOME session's clients have it.
  const std::string& xauthority() const { return xauthority_; }

 private:
  Child child_;
  bool up_ = false;
  std::string wayland_, x_display_, xauthority_;
};

// The real xdg-desktop-portal, with the back ends of `portals_dir` only.
class Portal {
 public:
  explicit Portal(const std::filesystem::path& portals_dir, const std::string& desktop = "GNOME");
  bool up() const { return up_; }
  std::string output() { return child_.output(); }

 private:
  Child child_;
  bool up_ = false;
};

}  // namespace velmora::e2e
