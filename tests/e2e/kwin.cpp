#include "tests/e2e/kwin.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <sstream>

#include <gtest/gtest.h>

namespace velmora::e2e {

Kwin::Kwin(std::filesystem::path config_home) {
  const auto dir = dir_.path();
  if (config_home.empty()) config_home = dir / "config";
  // The packaged binary carries a file capability that a test's process may not take on; a
  // copy has none.
  const auto binary = dir / "kwin_wayland";
  std::filesystem::copy_file("/usr/bin/kwin_wayland", binary);
  static std::atomic<int> started = 0;
  wayland_ = "velmora-kwin-" + std::to_string(::getpid()) + "-" + std::to_string(started++);
  const auto display_file = dir / "display";
  child_ = std::make_unique<Child>(
      std::vector<std::string>{binary.string(), "--virtual", "--xwayland", "--width", "1280", "--height", "800",
                               "--no-lockscreen", "--socket", wayland_,
                               "sh -c 'printf %s \"$DISPLAY\" >" + display_file.string() + "'"},
      std::map<std::string, std::string>{{"KWIN_WAYLAND_NO_PERMISSION_CHECKS", "1"},
                                         {"XDG_CONFIG_HOME", config_home.string()},
                                         {"WAYLAND_DISPLAY", ""}});
  // KWin starts its children once Xwayland is up, and owns its bus names by then.
  up_ = wait_until(
      [&] {
        x_display_ = read_file(display_file);
        return !x_display_.empty() && bus_name_owned("org.kde.KWin") && bus_name_owned("org.kde.kglobalaccel");
      },
      std::chrono::seconds(30));
  if (!up_) return;
  keyboard_ = std::make_unique<Child>(std::vector<std::string>{VELMORA_BINARY_DIR "/tests/e2e/fake_input"},
                                      std::map<std::string, std::string>{{"WAYLAND_DISPLAY", wayland_}});
  up_ = wait_until([&] { return keyboard_->output().find("READY") != std::string::npos; }, std::chrono::seconds(10));
}

std::string Kwin::output() { return child_->output() + (keyboard_ ? keyboard_->output() : ""); }

void Kwin::keys(const std::string& verb, const std::vector<int>& codes) {
  ASSERT_TRUE(keyboard_);
  std::ostringstream line;
  line << verb;
  for (int code : codes) line << ' ' << code;
  const std::size_t before = occurrences(keyboard_->output(), "DONE");
  keyboard_->send(line.str());
  EXPECT_TRUE(wait_until([&] { return occurrences(keyboard_->output(), "DONE") > before; }, std::chrono::seconds(5)))
      << line.str() << "\n" << keyboard_->output();
}

void Kwin::keys_down(const std::vector<int>& codes) { keys("down", codes); }
void Kwin::keys_up(const std::vector<int>& codes) { keys("up", codes); }

void Kwin::press(const std::vector<int>& codes) {
  keys_down(codes);
  std::vector<int> reversed(codes.rbegin(), codes.rend());
  keys_up(reversed);
}

}  // namespace velmora::e2e
