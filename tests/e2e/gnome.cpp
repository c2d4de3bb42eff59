#include "tests/e2e/gnome.hpp"

#include <cstdlib>
#include <regex>
#include <vector>

namespace velmora::e2e {

using namespace std::chrono_literals;

Mutter::Mutter(bool xwayland)
    : child_(xwayland ? std::vector<std::string>{"/usr/bin/mutter", "--headless", "--virtual-monitor", "1280x800", "--wayland"}
                      : std::vector<std::string>{"/usr/bin/mutter", "--headless", "--virtual-monitor", "1280x800", "--wayland",
                                                 "--no-x11"},
             {}) {
  const std::regex wayland("Using Wayland display name '([^']+)'");
  const std::regex x11("Using public X11 display (:[0-9]+)");
  std::smatch w, x;
  up_ = wait_until([&] {
    const std::string out = child_.output();
    return std::regex_search(out, w, wayland) && (!xwayland || std::regex_search(out, x, x11));
  }, 30s);
  if (!up_) return;
  wayland_ = w[1].str();
  if (!xwayland) return;
  x_display_ = x[1].str();
  // Xwayland lets in the clients that have mutter's cookie, as a GNOME session's do.
  for (const auto& file : std::filesystem::directory_iterator(std::getenv("XDG_RUNTIME_DIR")))
    if (file.path().filename().string().starts_with(".mutter-Xwaylandauth.")) xauthority_ = file.path().string();
}

Portal::Portal(const std::filesystem::path& portals_dir, const std::string& desktop)
    : child_({"/usr/libexec/xdg-desktop-portal", "--replace"},
             {{"XDG_DESKTOP_PORTAL_DIR", portals_dir.string()}, {"XDG_CURRENT_DESKTOP", desktop}}) {
  up_ = wait_until([] {
    return run_shell("gdbus introspect --session --dest org.freedesktop.portal.Desktop "
                     "--object-path /org/freedesktop/portal/desktop >/dev/null 2>&1").first == 0;
  }, 20s);
}

}  // namespace velmora::e2e
