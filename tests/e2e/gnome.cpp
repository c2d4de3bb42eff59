#include "tests/e2e/gnome.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <regex>

namespace velmora::e2e {

using namespace std::chrono_literals;

namespace {

std::vector<std::string> mutter_command(bool xwayland, const std::vector<std::string>& monitors) {
  std::vector<std::string> argv{"/usr/bin/mutter", "--headless"};
  for (const auto& size : monitors) argv.insert(argv.end(), {"--virtual-monitor", size});
  argv.push_back("--wayland");
  if (!xwayland) argv.push_back("--no-x11");
  return argv;
}

const char* const kRemoteDesktop = "org.gnome.Mutter.RemoteDesktop";

}  // namespace

Mutter::Mutter(bool xwayland, const std::vector<std::string>& monitors) : child_(mutter_command(xwayland, monitors), {}) {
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

MutterInput::MutterInput() {
  auto* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  bus_ = bus;
  GVariant* reply = nullptr;
  // mutter owns its name a moment after it has said its displays' names.
  wait_until([&] {
    reply = g_dbus_connection_call_sync(bus, kRemoteDesktop, "/org/gnome/Mutter/RemoteDesktop", kRemoteDesktop,
                                        "CreateSession", nullptr, G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000,
                                        nullptr, nullptr);
    return reply != nullptr;
  }, 20s);
  if (!reply) return;
  const char* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  const std::string session = path;
  g_variant_unref(reply);
  session_ = session;
  if (!call("Start", nullptr)) session_.clear();
}

MutterInput::~MutterInput() {
  if (up()) call("Stop", nullptr);
  if (bus_) g_object_unref(static_cast<GDBusConnection*>(bus_));
}

bool MutterInput::call(const std::string& method, void* parameters) {
  GVariant* reply = g_dbus_connection_call_sync(static_cast<GDBusConnection*>(bus_), kRemoteDesktop, session_.c_str(),
                                                (std::string(kRemoteDesktop) + ".Session").c_str(), method.c_str(),
                                                static_cast<GVariant*>(parameters), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                10000, nullptr, nullptr);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

bool MutterInput::move_to(int x, int y) {
  if (!up()) return false;
  const auto motion = [&](double dx, double dy) { return call("NotifyPointerMotionRelative", g_variant_new("(dd)", dx, dy)); };
  // A motion that would leave every monitor stops at the edge of the monitor the pointer is
  // on: into its top left corner, one pixel on into the monitor to its left, and again, until
  // the first monitor's corner.
  for (int monitor = 0; monitor < 4; ++monitor)
    if (!motion(-100000, -100000) || !motion(-1, 0)) return false;
  return motion(-100000, -100000) && motion(x, y);
}

bool MutterInput::tap(unsigned keysym) {
  if (!up()) return false;
  return call("NotifyKeyboardKeysym", g_variant_new("(ub)", keysym, TRUE)) &&
         call("NotifyKeyboardKeysym", g_variant_new("(ub)", keysym, FALSE));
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
