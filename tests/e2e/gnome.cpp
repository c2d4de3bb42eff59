/*
 * Runs headless GNOME programs as child processes and gives tests their display names, pointer and
 * key input, and a view of the shortcuts grabbed from the shell. Startup is a chain of waits, on a
 * child's printed output or on a name on the session bus, and each step begins only once the one
 * before it has answered. A constructor that runs out of time returns early instead of throwing,
 * so callers have to ask whether the object is up before they use it. Input goes to mutter through
 * a remote desktop session on that same session bus.
 */
#include "tests/e2e/gnome.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

namespace velmora::e2e {

using namespace std::chrono_literals;

namespace {

// Each size becomes its own option pair, in the order given: {"1280x800", "1024x768"} adds
// --virtual-monitor 1280x800 --virtual-monitor 1024x768. Without Xwayland, --no-x11 is added, and
// no X11 display may then be waited for.
std::vector<std::string> mutter_command(bool xwayland, const std::vector<std::string>& monitors) {
  std::vector<std::string> argv{"/usr/bin/mutter", "--headless"};
  for (const auto& size : monitors) argv.insert(argv.end(), {"--virtual-monitor", size});
  argv.push_back("--wayland");
  if (!xwayland) argv.push_back("--no-x11");
  return argv;
}

// Serves as both the bus name and the interface name; with ".Session" appended it is the interface
// of a started session.
const char* const kRemoteDesktop = "org.gnome.Mutter.RemoteDesktop";

// mutter's displays, from what it says as it starts: the names of its Wayland socket and of
// its Xwayland, and the cookie file that lets a client into that, as a GNOME session's
// clients have it.
struct Displays {
  // The last two stay empty when Xwayland is off.
  std::string wayland, x_display, xauthority;
};
// Polls the child's output until the Wayland name, and with Xwayland the X11 display too, has been
// printed; after 30 s it gives nullopt. The match results point into `out`, so that string lives
// outside the lambda and must not change before the names are copied from it.
std::optional<Displays> wait_for_displays(Child& child, bool xwayland) {
  const std::regex wayland("Using Wayland display name '([^']+)'");
  const std::regex x11("Using public X11 display (:[0-9]+)");
  std::smatch w, x;
  std::string out;
  if (!wait_until([&] {
        out = child.output();
        return std::regex_search(out, w, wayland) && (!xwayland || std::regex_search(out, x, x11));
      }, 30s))
    return std::nullopt;
  Displays displays{w[1].str(), xwayland ? x[1].str() : "", ""};
  if (!xwayland) return displays;
  // The cookie file's name is not in the output, so it is looked up by its prefix in
  // XDG_RUNTIME_DIR, which must be set. If no file matches, `xauthority` stays empty.
  for (const auto& file : std::filesystem::directory_iterator(std::getenv("XDG_RUNTIME_DIR")))
    if (file.path().filename().string().starts_with(".mutter-Xwaylandauth.")) displays.xauthority = file.path().string();
  return displays;
}

}  // namespace

Mutter::Mutter(bool xwayland, const std::vector<std::string>& monitors) : child_(mutter_command(xwayland, monitors), {}) {
  auto displays = wait_for_displays(child_, xwayland);
  up_ = displays.has_value();
  if (!up_) return;
  wayland_ = displays->wayland;
  x_display_ = displays->x_display;
  xauthority_ = displays->xauthority;
}

// Brings up a system bus, dconf, the shell, a bus monitor and the media keys daemon, in that
// order, since the later ones rely on the earlier. `up_` is assigned only in the last line, after
// every earlier wait has succeeded.
GnomeShell::GnomeShell(const std::filesystem::path& config_home) {
  const auto dir = dir_.path();
  // The stream is a temporary, so the file is closed and complete at the end of this statement,
  // before dbus-daemon reads it.
  std::ofstream(dir / "system.conf")
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig><type>system</type><listen>unix:path=" << (dir / "system_bus").string() << "</listen>"
         "<policy context=\"default\"><allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/>"
         "<allow user=\"*\"/></policy>"
         "</busconfig>\n";
  system_bus_ = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/dbus-daemon", "--nofork", "--print-address=1",
                                                                 "--config-file=" + (dir / "system.conf").string()},
                                        std::map<std::string, std::string>{});
  std::string system_address;
  // The daemon prints its address as its first line; waiting for the newline keeps half an address
  // from being taken.
  if (!wait_until([&] {
        const std::string out = system_bus_->output();
        const auto end = out.find('\n');
        if (end == std::string::npos) return false;
        system_address = out.substr(0, end);
        return true;
      }, 10s))
    return;
  // dconf and the shell get the same configuration folder, so settings written through the one are
  // those read by the other.
  std::map<std::string, std::string> env{{"DBUS_SYSTEM_BUS_ADDRESS", system_address},
                                         {"XDG_CONFIG_HOME", config_home.string()}};
  dconf_ = std::make_unique<Child>(std::vector<std::string>{"/usr/libexec/dconf-service"}, env);
  if (!wait_until([] { return bus_name_owned("ca.desrt.dconf"); }, 10s)) return;
  shell_ = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/gnome-shell", "--headless", "--wayland",
                                                            "--virtual-monitor", "1280x800"},
                                   env);
  auto displays = wait_for_displays(*shell_, true);
  if (!displays || !wait_until([] { return bus_name_owned("org.gnome.Shell"); }, 30s)) return;
  wayland_ = displays->wayland;
  x_display_ = displays->x_display;
  xauthority_ = displays->xauthority;
  // What gsd-media-keys asks of the shell and what the shell answers.
  grabs_ = std::make_unique<Child>(
      std::vector<std::string>{"/usr/bin/dbus-monitor", "--session",
                               "type='method_call',interface='org.gnome.Shell',path='/org/gnome/Shell'",
                               "type='method_return',sender='org.gnome.Shell'"},
      std::map<std::string, std::string>{});
  // The monitor prints NameAcquired once it is connected to the bus. The media keys daemon must
  // start after that, or its first grabs could go by unrecorded.
  if (!wait_until([&] { return grabs_->output().find("member=NameAcquired") != std::string::npos; }, 10s)) return;
  env.insert({{"WAYLAND_DISPLAY", wayland_}, {"DISPLAY", x_display_}, {"XAUTHORITY", xauthority_}});
  media_keys_ = std::make_unique<Child>(std::vector<std::string>{"/usr/libexec/gsd-media-keys"}, env);
  up_ = wait_until([] { return bus_name_owned("org.gnome.SettingsDaemon.MediaKeys"); }, 20s);
}

// Skips children that are null, since the constructor may have stopped before making them. The bus
// monitor's output is left out; it is read through the grab methods.
std::string GnomeShell::output() {
  std::string out;
  for (auto* child : {system_bus_.get(), dconf_.get(), shell_.get(), media_keys_.get()})
    if (child) out += child->output();
  return out;
}

// A mark in the monitor's output: taken before an action and passed to `grabbed` as `from`, it
// limits the search to what came later.
std::size_t GnomeShell::grabs_seen() { return grabs_ ? grabs_->output().size() : 0; }

// True once a grab call naming the accelerator has been answered. A call from :1.9 with serial 42
// is kept as ":1.9 42"; a method return with destination=:1.9 and reply_serial=42 gives the same
// key. The sender is needed because serials are counted per connection.
bool GnomeShell::grabbed(const std::string& accelerator, std::size_t from) {
  if (!grabs_) return false;
  const std::string out = grabs_->output();
  // Each message is a first line with its sender and serial (an answer: the serial it answers),
  // then its arguments.
  const std::regex call(R"(^method call time=\S+ sender=(\S+) -> destination=\S+ serial=(\d+) path=/org/gnome/Shell; interface=org\.gnome\.Shell; member=GrabAccelerators?$)");
  const std::regex answer(R"(^method return time=\S+ sender=\S+ -> destination=(\S+) serial=\d+ reply_serial=(\d+)$)");
  // substr throws when it starts past the end, so the start is capped at the output's length.
  std::istringstream lines(out.substr(std::min(from, out.size())));
  std::string this_call;
  std::set<std::string> asked;  // the grabs of `accelerator`, as sender and serial
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, answer) && asked.count(m[1].str() + " " + m[2].str())) return true;
    // Any line that opens a message ends the previous one. If it is not a grab call, `this_call`
    // is emptied, so a string argument of some other message is not counted as a grab.
    if (line.starts_with("method ") || line.starts_with("signal ") || line.starts_with("error "))
      this_call = std::regex_match(line, m, call) ? m[1].str() + " " + m[2].str() : "";
    else if (!this_call.empty() && line.find("string \"" + accelerator + "\"") != std::string::npos)
      asked.insert(this_call);
  }
  return false;
}

MutterInput::MutterInput() {
  auto* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  bus_ = bus;
  GVariant* reply = nullptr;
  // mutter owns its name a moment after it has said its displays' names.
  wait_until([&] {
    // Without auto-start the call fails while nobody owns the name, and the wait tries it again
    // for up to 20 s.
    reply = g_dbus_connection_call_sync(bus, kRemoteDesktop, "/org/gnome/Mutter/RemoteDesktop", kRemoteDesktop,
                                        "CreateSession", nullptr, G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000,
                                        nullptr, nullptr);
    return reply != nullptr;
  }, 20s);
  if (!reply) return;
  const char* path = nullptr;
  // "&o" lends a pointer into the reply, so the path is copied before the reply is released.
  g_variant_get(reply, "(&o)", &path);
  const std::string session = path;
  g_variant_unref(reply);
  session_ = session;
  // `call` uses `session_` as its object path, so it is set before Start and emptied again if
  // Start fails.
  if (!call("Start", nullptr)) session_.clear();
}

MutterInput::~MutterInput() {
  // Stop has to go out while this object still holds its reference to the connection.
  if (up()) call("Stop", nullptr);
  if (bus_) g_object_unref(static_cast<GDBusConnection*>(bus_));
}

// Gives whether mutter answered without an error; the answer's contents are dropped. Floating
// `parameters` are consumed by the call, so each call needs a freshly made value, or null for no
// arguments.
bool MutterInput::call(const std::string& method, void* parameters) {
  GVariant* reply = g_dbus_connection_call_sync(static_cast<GDBusConnection*>(bus_), kRemoteDesktop, session_.c_str(),
                                                (std::string(kRemoteDesktop) + ".Session").c_str(), method.c_str(),
                                                static_cast<GVariant*>(parameters), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                10000, nullptr, nullptr);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

// Only relative motions are sent, so the pointer is first driven to a known corner and then moved
// by (x, y). With two 1280-pixel monitors side by side and the pointer at (1500, 300), it goes to
// (1280, 0), (1279, 0), then (0, 0), where further pushes change nothing.
bool MutterInput::move_to(int x, int y) {
  if (!up()) return false;
  const auto motion = [&](double dx, double dy) { return call("NotifyPointerMotionRelative", g_variant_new("(dd)", dx, dy)); };
  // A motion that would leave every monitor stops at the edge of the monitor the pointer is
  // on: into its top left corner, one pixel on into the monitor to its left, and again, until
  // the first monitor's corner.
  for (int monitor = 0; monitor < 4; ++monitor)
    if (!motion(-100000, -100000) || !motion(-1, 0)) return false;
  // The loop's last step may have just entered another monitor, so its corner is sought once more
  // before the real motion.
  return motion(-100000, -100000) && motion(x, y);
}

bool MutterInput::tap(unsigned keysym) {
  if (!up()) return false;
  return call("NotifyKeyboardKeysym", g_variant_new("(ub)", keysym, TRUE)) &&
         call("NotifyKeyboardKeysym", g_variant_new("(ub)", keysym, FALSE));
}

// Presses in the given order and releases in reverse, as a hand does with a chord: Control, Alt, X
// go down in that order and come up as X, Alt, Control. It stops at the first call that fails.
bool MutterInput::keys(const std::vector<unsigned>& keysyms, bool down) {
  if (!up()) return false;
  std::vector<unsigned> order = keysyms;
  if (!down) order.assign(keysyms.rbegin(), keysyms.rend());
  for (const unsigned keysym : order)
    if (!call("NotifyKeyboardKeysym", g_variant_new("(ub)", keysym, down ? TRUE : FALSE))) return false;
  return true;
}

// --replace takes the portal's bus name over from one already running. The two variables make it
// read its backend descriptions from `portals_dir` and choose among them as on `desktop`.
Portal::Portal(const std::filesystem::path& portals_dir, const std::string& desktop)
    : child_({"/usr/libexec/xdg-desktop-portal", "--replace"},
             {{"XDG_DESKTOP_PORTAL_DIR", portals_dir.string()}, {"XDG_CURRENT_DESKTOP", desktop}}) {
  // gdbus exits with 0 only if the portal's object answers, so this waits for a portal that
  // responds and not just for a started process.
  up_ = wait_until([] {
    return run_shell("gdbus introspect --session --dest org.freedesktop.portal.Desktop "
                     "--object-path /org/freedesktop/portal/desktop >/dev/null 2>&1").first == 0;
  }, 20s);
}

}  // namespace velmora::e2e
