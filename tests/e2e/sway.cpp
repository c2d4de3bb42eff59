#include "tests/e2e/sway.hpp"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

namespace velmora::e2e {

HeadlessSway::HeadlessSway(const std::string& config) {
  const passwd* nobody = getpwnam("nobody");
  if (!nobody) return;
  // Outside the test session's folders: those are closed to other users.
  char name[] = "/tmp/velmora-sway.XXXXXX";
  if (!mkdtemp(name)) return;
  dir_ = name;
  std::ofstream(dir_ / "config") << "output HEADLESS-1 mode 1280x800\n"
                                    "xwayland disable\n"
                                 << config << "\n";
  if (chown(name, nobody->pw_uid, nobody->pw_gid) != 0 || chown((dir_ / "config").c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
    return;
  child_ = std::make_unique<Child>(
      std::vector<std::string>{"/usr/bin/setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                               "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", "/usr/bin/sway", "-c",
                               (dir_ / "config").string()},
      std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", dir_.string()},
                                         {"HOME", dir_.string()},
                                         {"WLR_BACKENDS", "headless"},
                                         {"WLR_RENDERER", "pixman"},
                                         {"WLR_LIBINPUT_NO_DEVICES", "1"},
                                         {"WAYLAND_DISPLAY", ""},
                                         {"DISPLAY", ""}});
  up_ = wait_until(
      [&] {
        for (const auto& file : std::filesystem::directory_iterator(dir_)) {
          const std::string leaf = file.path().filename().string();
          if (leaf.starts_with("wayland-") && !leaf.ends_with(".lock") && file.is_socket()) {
            display_ = file.path().string();
            return true;
          }
        }
        return false;
      },
      std::chrono::seconds(20));
}

HeadlessSway::~HeadlessSway() {
  child_.reset();
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

std::string HeadlessSway::output() { return child_ ? child_->output() : "sway did not start"; }

std::pair<int, std::string> HeadlessSway::command(const std::string& command) const {
  for (const auto& file : std::filesystem::directory_iterator(dir_)) {
    const std::string leaf = file.path().filename().string();
    if (leaf.starts_with("sway-ipc."))
      return run_shell("swaymsg -s '" + file.path().string() + "' '" + command + "' 2>&1");
  }
  return {-1, "no sway IPC socket"};
}

}  // namespace velmora::e2e
