#pragma once
// A GNOME Wayland session for tests: headless mutter with or without Xwayland, or GNOME Shell
// with the daemon that runs its custom keyboard shortcuts, and the real xdg-desktop-portal with
// the desktop back ends of a folder of the test's choice, all on the test session's bus.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/harness.hpp"

namespace velmora::e2e {

class Mutter {
 public:
  // `monitors`: the sizes of its virtual monitors ("1280x800"), which it lays out left to right.
  explicit Mutter(bool xwayland = true, const std::vector<std::string>& monitors = {"1280x800"});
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

// GNOME Shell 43 headless with Xwayland (mutter inside), as a GNOME session runs it with what
// its custom keyboard shortcuts need: a system bus of its own (the shell ends at once without
// one), dconf keeping the settings under `config_home`, and gsd-media-keys, which has the shell
// grab each custom shortcut and runs the shortcut's command when the shell reports its press.
class GnomeShell {
 public:
  explicit GnomeShell(const std::filesystem::path& config_home);
  GnomeShell(const GnomeShell&) = delete;
  GnomeShell& operator=(const GnomeShell&) = delete;
  bool up() const { return up_; }
  std::string output();
  const std::string& wayland() const { return wayland_; }
  const std::string& x_display() const { return x_display_; }
  const std::string& xauthority() const { return xauthority_; }
  // Whether the shell has answered a grab of `accelerator` ("<Control><Alt>space") that
  // gsd-media-keys asked for after `from`, a mark that grabs_seen() gave: from then on the
  // keys reach gsd-media-keys.
  bool grabbed(const std::string& accelerator, std::size_t from = 0);
  std::size_t grabs_seen();

 private:
  test_support::TempFolder dir_{"velmora-gnome"};
  std::unique_ptr<Child> system_bus_, dconf_, shell_, grabs_, media_keys_;
  bool up_ = false;
  std::string wayland_, x_display_, xauthority_;
};

// The pointer and keyboard of mutter's seat, used as a hand uses them: through a session of
// mutter's own remote desktop, open while this lives.
class MutterInput {
 public:
  MutterInput();
  ~MutterInput();
  MutterInput(const MutterInput&) = delete;
  MutterInput& operator=(const MutterInput&) = delete;
  bool up() const { return !session_.empty(); }
  // To (x, y) of the monitors' layout (at most four monitors in a row, their tops level): into
  // its top left corner, and from there by (x, y). False when mutter did not take a motion.
  bool move_to(int x, int y);
  // Presses and releases the key of an X key symbol. The headless seat has a keyboard from the
  // first key on, and the focused window then has it.
  bool tap(unsigned keysym);
  // Presses the keys in order, or releases them in the reverse order.
  bool keys(const std::vector<unsigned>& keysyms, bool down);

 private:
  bool call(const std::string& method, void* parameters);
  void* bus_ = nullptr;
  std::string session_;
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
