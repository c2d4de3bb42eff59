// Hotkeys as the desktop's own key bindings deliver them: the program's bus actions (what
// GNOME's custom shortcuts and sway's bindsym lines run), in the X11 test session and in a
// GNOME Wayland session on headless mutter with Xwayland.
#include <array>
#include <fstream>
#include <functional>
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/e2e/harness.hpp"
#include "tests/e2e/overlay_page.hpp"
#include "tests/e2e/sway.hpp"

namespace velmora::e2e {
namespace {

using namespace std::chrono_literals;

const std::string kSentence = "Hello from the test model.";
const std::string kActions =
    "gdbus call --session --dest dev.brannock.mirel --object-path /dev/brannock/mirel --method org.gtk.Actions.Activate ";

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A user's key binding running the program's action for a hotkey text.
void activate(const std::string& action, const std::string& hotkey) {
  auto [rc, out] = run_shell(kActions + action + " \"[<'" + hotkey + "'>]\" \"{}\" 2>&1");
  EXPECT_EQ(rc, 0) << out;
}

// The recording bar as xwininfo describes it and the root window: shown, at the default place
// (centred, its top edge 120 pixels above the monitor's bottom).
void expect_bar_at_its_default_place(const std::string& bar, const std::string& root) {
  const auto number = [](const std::string& text, const std::string& label) {
    std::smatch m;
    return std::regex_search(text, m, std::regex(label + R"(:\s+(-?\d+))")) ? std::stoi(m[1].str()) : -1;
  };
  EXPECT_EQ(number(bar, "Absolute upper-left X"), (number(root, "Width") - 248) / 2) << bar << root;
  EXPECT_EQ(number(bar, "Absolute upper-left Y"), number(root, "Height") - 120) << bar << root;
  EXPECT_NE(bar.find("Map State: IsViewable"), std::string::npos) << bar;
}

class SessionHotkeys : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(wait_for_no_instance());
    auto [rc, out] = prepare_dictation(data_dir(), kSentence);
    ASSERT_EQ(rc, 0) << out;
  }
  std::filesystem::path data_dir() const { return home.path() / "data" / "dev.brannock.mirel"; }
  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) const {
    std::map<std::string, std::string> e{{"XDG_DATA_HOME", (home.path() / "data").string()},
                                         {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                                         {"LANG", "C.UTF-8"},
                                         {"VELMORA_WEBVIEW_CONSOLE", "1"}};
    for (auto& [k, v] : extra) e[k] = v;
    return e;
  }
  std::unique_ptr<Child> start_probe(std::map<std::string, std::string> extra = {}) const {
    auto probe = std::make_unique<Child>(std::vector<std::string>{VELMORA_BINARY_DIR "/tests/e2e/hotkeys_probe"},
                                         env(std::move(extra)));
    EXPECT_TRUE(wait_until(&tray_menu_up, 30s)) << probe->output();
    return probe;
  }
  // One dictation held with the hold hotkey's press and release as the desktop reports them;
  // `while_listening` looks at the screen while the bar listens.
  static void hold_dictation(Child& probe, const std::function<void()>& press, const std::function<void()>& release,
                             const std::function<void()>& while_listening = {}) {
    press();
    ASSERT_TRUE(wait_until([&] { return probe.output().find("hotkey Hold down") != std::string::npos; }, 5s)) << probe.output();
    const std::size_t down = probe.output().rfind("hotkey Hold down");
    EXPECT_TRUE(wait_until([&] { return probe.output().find("event overlay: {\"state\":\"listening\"", down) != std::string::npos; }, 5s))
        << probe.output();
    if (while_listening) while_listening();
    EXPECT_TRUE(wait_while_speaking(probe, down)) << probe.output();
    release();
    EXPECT_TRUE(wait_until([&] { return probe.output().find("hotkey Hold up") != std::string::npos; }, 5s)) << probe.output();
  }
  static void expect_dictation_finished(Child& probe) {
    EXPECT_TRUE(wait_until([&] { return probe.output().find("event overlay: {\"state\":\"working\"}") != std::string::npos; }, 5s))
        << probe.output();
    ASSERT_TRUE(wait_until([&] { return probe.output().find("event overlay: {\"state\":\"hidden\"}") != std::string::npos; }, 60s))
        << probe.output();
  }
  static void send_and_wait(Child& probe, const std::string& line, const std::string& answer) {
    const std::size_t before = count(probe.output(), answer);
    probe.send(line);
    ASSERT_TRUE(wait_until([&] { return count(probe.output(), answer) > before; }, 10s)) << line << "\n" << probe.output();
  }
  test_support::TempFolder home{"velmora-e2e"};
};

// The X11 session: the actions reach the program beside its key grabs.
TEST_F(SessionHotkeys, BusActionsHoldAndToggleADictation) {
  Child target({VELMORA_BINARY_DIR "/tests/e2e/text_target"}, {});
  ASSERT_TRUE(wait_until([&] { return target.output().find("READY") != std::string::npos; }, 10s));
  auto probe = start_probe();
  wait_for_overlay_page(*probe);

  // Pressed and released as sway's bindsym and bindsym --release lines run them.
  hold_dictation(*probe, [&] { activate("hotkey-down", "Ctrl+Alt+Space"); },
                 [&] { activate("hotkey-up", "Ctrl+Alt+Space"); });
  ASSERT_TRUE(wait_until([&] { return target.output().find("TEXT " + kSentence + "\n") != std::string::npos; }, 60s))
      << target.output() << probe->output();

  // A text that names no registered hotkey, however it is written, and every action while
  // the page captures a hotkey, do nothing.
  // Once the bar's last state has gone.
  const std::string shown_inserted = "event overlay: {\"state\":\"inserted\"";
  ASSERT_TRUE(wait_until([&] { return probe->output().find(shown_inserted) != std::string::npos; }, 10s)) << probe->output();
  const std::size_t inserted = probe->output().find(shown_inserted);
  ASSERT_TRUE(wait_until([&] { return probe->output().find("event overlay: {\"state\":\"hidden\"}", inserted) != std::string::npos; }, 10s))
      << probe->output();
  const std::size_t downs = count(probe->output(), "hotkey ");
  activate("hotkey-down", "Ctrl+Alt+F7");
  activate("hotkey-down", "not a hotkey");
  send_and_wait(*probe, "pause", "PAUSED");
  activate("hotkey-down", "Ctrl+Alt+Space");
  activate("hotkey-up", "Ctrl+Alt+Space");
  send_and_wait(*probe, "resume", "RESUMED");
  EXPECT_EQ(count(probe->output(), "hotkey "), downs) << probe->output();

  // A toggle hotkey only counts its presses; a text with the modifiers in another order names
  // the same hotkey.
  send_and_wait(*probe, "apply toggleKey=Ctrl+Alt+Shift+F9", "APPLIED");
  activate("hotkey-down", "Shift+Alt+Ctrl+F9");
  ASSERT_TRUE(wait_until([&] { return probe->output().find("hotkey Toggle down") != std::string::npos; }, 5s)) << probe->output();
  activate("hotkey-up", "Ctrl+Alt+Shift+F9");
  // Still recording after the release: the flip hotkey, pressed after it, shows on the bar
  // (and is pressed again, so the Enter choice ends as it was).
  std::size_t released = probe->output().size();
  activate("hotkey-down", "Ctrl+Alt+Enter");
  ASSERT_TRUE(wait_until([&] { return flipped_event(probe->output(), released, true) != std::string::npos; }, 10s))
      << probe->output();
  released = flipped_event(probe->output(), released, true);
  activate("hotkey-down", "Ctrl+Alt+Enter");
  ASSERT_TRUE(wait_until([&] { return flipped_event(probe->output(), released, false) != std::string::npos; }, 10s))
      << probe->output();
  EXPECT_EQ(probe->output().find("event overlay: {\"state\":\"working\"}", probe->output().find("hotkey Toggle down")),
            std::string::npos)
      << probe->output();
  // (The pause brought the main window forward, so the text goes there this time.)
  EXPECT_TRUE(wait_while_speaking(*probe, probe->output().find("hotkey Toggle down"))) << probe->output();
  activate("hotkey-down", "Ctrl+Alt+Shift+F9");
  EXPECT_TRUE(wait_until([&] { return count(probe->output(), "event overlay: {\"state\":\"inserted\"") == 2; }, 60s))
      << probe->output();
  probe->terminate();
  EXPECT_EQ(probe->wait(20s), 0) << probe->output();
}

// Headless mutter with Xwayland, as GNOME runs it, on the test session's bus.
class Mutter {
 public:
  explicit Mutter(bool xwayland = true)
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
  bool up() { return up_; }
  std::string output() { return child_.output(); }
  const std::string& wayland() const { return wayland_; }
  const std::string& x_display() const { return x_display_; }
  const std::string& xauthority() const { return xauthority_; }

 private:
  Child child_;
  bool up_ = false;
  std::string wayland_, x_display_, xauthority_;
};

// The real xdg-desktop-portal on the test's bus, with the back ends of `portals_dir` only.
class Portal {
 public:
  explicit Portal(const std::filesystem::path& portals_dir, const std::string& desktop = "GNOME")
      : child_({"/usr/libexec/xdg-desktop-portal", "--replace"},
               {{"XDG_DESKTOP_PORTAL_DIR", portals_dir.string()}, {"XDG_CURRENT_DESKTOP", desktop}}) {
    up_ = wait_until([] {
      return run_shell("gdbus introspect --session --dest org.freedesktop.portal.Desktop "
                       "--object-path /org/freedesktop/portal/desktop >/dev/null 2>&1").first == 0;
    }, 20s);
  }
  bool up() const { return up_; }
  std::string output() { return child_.output(); }

 private:
  Child child_;
  bool up_ = false;
};

class GnomeSession : public SessionHotkeys {
 protected:
  std::map<std::string, std::string> gnome_env() const {
    return env({{"WAYLAND_DISPLAY", mutter.wayland()}, {"DISPLAY", mutter.x_display()},
                {"XAUTHORITY", mutter.xauthority()}, {"GSETTINGS_BACKEND", "keyfile"},
                {"XDG_CURRENT_DESKTOP", "GNOME"}});
  }
  // gsettings under the program's own settings back end.
  std::string gsettings(const std::string& args) const {
    auto [rc, out] = run_shell("GSETTINGS_BACKEND=keyfile XDG_CONFIG_HOME='" + (home.path() / "config").string() +
                               "' gsettings " + args + " 2>&1");
    EXPECT_EQ(rc, 0) << args << ": " << out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // The custom shortcuts as binding -> (path, command), in the order of the list.
  std::vector<std::array<std::string, 3>> shortcuts() const {
    std::vector<std::array<std::string, 3>> all;
    const std::string list = gsettings("get org.gnome.settings-daemon.plugins.media-keys custom-keybindings");
    const std::regex path("'([^']+)'");
    for (auto it = std::sregex_iterator(list.begin(), list.end(), path); it != std::sregex_iterator(); ++it) {
      const std::string at = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:" + (*it)[1].str() + " ";
      // A GVariant text: quoted in ' or ", with a backslash before the quote and itself.
      auto unquote = [](const std::string& v) {
        std::string text;
        for (std::size_t i = 1; i + 1 < v.size(); ++i) text += v[i] == '\\' ? v[++i] : v[i];
        return text;
      };
      all.push_back({unquote(gsettings("get " + at + "binding")), (*it)[1].str(), unquote(gsettings("get " + at + "command"))});
    }
    return all;
  }
  std::vector<std::string> bindings() const {
    std::vector<std::string> b;
    for (const auto& s : shortcuts()) b.push_back(s[0]);
    return b;
  }
  Mutter mutter;
  // GNOME 43's portal back end has no global shortcuts.
  test_support::TempFolder no_portals{"velmora-portals"};
  Portal portal{no_portals.path()};
};

TEST_F(GnomeSession, CustomShortcutsRunTheProgramsActions) {
  ASSERT_TRUE(mutter.up()) << mutter.output();
  ASSERT_TRUE(portal.up()) << portal.output();
  // A shortcut of the user's own, which stays whatever the program does.
  const std::string mine = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/";
  gsettings("set org.gnome.settings-daemon.plugins.media-keys custom-keybindings \"['" + mine + "']\"");
  gsettings("set org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:" + mine + " binding '<Super>t'");
  Child target({VELMORA_BINARY_DIR "/tests/e2e/text_target"},
               {{"GDK_BACKEND", "wayland"}, {"WAYLAND_DISPLAY", mutter.wayland()}});
  ASSERT_TRUE(wait_until([&] { return target.output().find("READY") != std::string::npos; }, 10s));
  auto probe = start_probe(gnome_env());
  wait_for_overlay_page(*probe);

  const std::string out = probe->output();
  EXPECT_EQ(count(out, "session: "), 1u) << out;
  EXPECT_NE(out.find("[INFO] session: Wayland (GNOME); windows through Xwayland; hotkeys through GNOME's custom "
                     "keyboard shortcuts"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("CRITICAL"), std::string::npos) << out;
  // The desktop knows the program by its identifier.
  const std::string entry = read_file(home.path() / "data" / "applications" / "dev.brannock.mirel.desktop");
  EXPECT_NE(entry.find("\nName=Velmora\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nExec=\"" VELMORA_BINARY_DIR "/tests/e2e/hotkeys_probe\"\n"), std::string::npos) << entry;
  EXPECT_TRUE(std::filesystem::exists(home.path() / "data" / "icons" / "hicolor" / "32x32" / "apps" / "dev.brannock.mirel.png"));

  // The hold, flip and feedback hotkeys (the toggle hotkey is off), each named after the program.
  EXPECT_EQ(bindings(), (std::vector<std::string>{"<Super>t", "<Control><Alt>space", "<Control><Alt>Return", "<Control><Shift>p"}));
  const auto all = shortcuts();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(gsettings("get org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:" + all[1][1] + " name"),
            "'Velmora Ctrl+Alt+Space'");
  const std::string hold = all[1][2];
  EXPECT_EQ(hold, kActions + "hotkey-down \"[<\\\"Ctrl+Alt+Space\\\">]\" \"{}\"");

  // GNOME runs the command at each press: press to start, press again to stop.
  auto [rc, said] = run_shell(hold + " 2>&1");
  EXPECT_EQ(rc, 0) << said;
  ASSERT_TRUE(wait_until([&] { return probe->output().find("event overlay: {\"state\":\"listening\"") != std::string::npos; }, 5s))
      << probe->output();
  EXPECT_TRUE(wait_while_speaking(*probe)) << probe->output();
  EXPECT_EQ(run_shell(hold + " 2>&1").first, 0);
  EXPECT_TRUE(wait_until([&] { return probe->output().find("event overlay: {\"state\":\"working\"}") != std::string::npos; }, 5s))
      << probe->output();
  EXPECT_EQ(count(probe->output(), "hotkey Hold down"), 2u) << probe->output();

  // A changed hotkey replaces its entry; a cleared one leaves none.
  send_and_wait(*probe, "apply hotkey=Ctrl+Alt+F8 flipKey=", "APPLIED");
  EXPECT_EQ(bindings(), (std::vector<std::string>{"<Super>t", "<Control><Alt>F8", "<Control><Shift>p"}));
  // The quit takes the program's shortcuts away and leaves the user's.
  probe->terminate();
  EXPECT_EQ(probe->wait(20s), 0) << probe->output();
  EXPECT_EQ(bindings(), (std::vector<std::string>{"<Super>t"}));
}

// GNOME without Xwayland: the program says what it lacks there and starts all the same.
TEST(NoXwayland, TheProgramSaysWhatItLacksAndStarts) {
  ASSERT_TRUE(wait_for_no_instance());
  Mutter mutter(false);
  ASSERT_TRUE(mutter.up()) << mutter.output();
  test_support::TempFolder no_portals{"velmora-portals"};
  Portal portal{no_portals.path()};
  ASSERT_TRUE(portal.up()) << portal.output();
  test_support::TempFolder home{"velmora-e2e"};
  Child app({VELMORA_BINARY_DIR "/velmora"}, {{"XDG_DATA_HOME", (home.path() / "data").string()},
                                               {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                                               {"WAYLAND_DISPLAY", mutter.wayland()}, {"DISPLAY", ""},
                                               {"GSETTINGS_BACKEND", "keyfile"}});
  EXPECT_TRUE(wait_until(&tray_menu_up, 30s)) << app.output();
  EXPECT_NE(app.output().find("[WARN] session: Wayland (GNOME) without Xwayland: windows run as Wayland clients, and "
                              "typing the text, the clipboard and the focused window need Xwayland; hotkeys through "
                              "GNOME's custom keyboard shortcuts"),
            std::string::npos)
      << app.output();
  app.terminate();
  EXPECT_EQ(app.wait(20s), 0) << app.output();
}

// A desktop's GlobalShortcuts back end (python3-dbusmock) behind the real portal, on mutter.
class PortalSession : public SessionHotkeys {
 protected:
  static std::string backend(const std::string& method, const std::string& args = "") {
    auto [rc, out] = run_shell("gdbus call --session --dest org.freedesktop.impl.portal.Test --object-path "
                               "/org/freedesktop/portal/desktop --method org.freedesktop.impl.portal.GlobalShortcuts." +
                               method + " " + args + " 2>&1");
    EXPECT_EQ(rc, 0) << method << ": " << out;
    return out;
  }
  static bool backend_up() {
    return run_shell("gdbus introspect --session --dest org.freedesktop.impl.portal.Test --object-path "
                     "/org/freedesktop/portal/desktop >/dev/null 2>&1").first == 0;
  }
  // Returns once the program has had the signals the back end sent so far: the portal
  // forwards them before it answers a later call, and the program handles them before it
  // answers one after that.
  static void settle() {
    EXPECT_EQ(run_shell("gdbus call --session --dest org.freedesktop.portal.Desktop --object-path "
                        "/org/freedesktop/portal/desktop --method org.freedesktop.DBus.Properties.Get "
                        "org.freedesktop.portal.GlobalShortcuts version >/dev/null 2>&1").first, 0);
    EXPECT_EQ(run_shell("gdbus call --session --dest dev.brannock.mirel --object-path /dev/brannock/mirel "
                        "--method org.gtk.Actions.List >/dev/null 2>&1").first, 0);
  }
  std::map<std::string, std::string> wayland_env() const {
    return env({{"WAYLAND_DISPLAY", mutter.wayland()}, {"DISPLAY", mutter.x_display()},
                {"XAUTHORITY", mutter.xauthority()}, {"GSETTINGS_BACKEND", "keyfile"}});
  }
  Mutter mutter;
  Child mock{{"/usr/bin/python3", "-m", "dbusmock", "--session", "-t", VELMORA_SOURCE_DIR "/tests/e2e/portal/global_shortcuts.py"}, {}};
  bool mock_up = wait_until(&PortalSession::backend_up, 20s);
  Portal portal{VELMORA_SOURCE_DIR "/tests/e2e/portal", "test"};
};

TEST_F(PortalSession, ShortcutsAreBoundAndTheirSignalsHoldADictation) {
  ASSERT_TRUE(mutter.up()) << mutter.output();
  ASSERT_TRUE(mock_up) << mock.output();
  ASSERT_TRUE(portal.up()) << portal.output();
  Child target({VELMORA_BINARY_DIR "/tests/e2e/text_target"},
               {{"GDK_BACKEND", "wayland"}, {"WAYLAND_DISPLAY", mutter.wayland()}});
  ASSERT_TRUE(wait_until([&] { return target.output().find("READY") != std::string::npos; }, 10s));
  auto probe = start_probe(wayland_env());
  wait_for_overlay_page(*probe);
  const std::string out = probe->output();
  EXPECT_NE(out.find("[INFO] session: Wayland (GNOME); windows through Xwayland; hotkeys through the GlobalShortcuts portal"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("CRITICAL"), std::string::npos) << out;
  // Our texts as the preferred triggers, in the portal's form; what the desktop made of them is logged.
  EXPECT_EQ(backend("Bound"), "(['Ctrl+Alt+Space=CTRL+ALT+space', 'Ctrl+Alt+Enter=CTRL+ALT+Return', "
                              "'Ctrl+Shift+KeyP=CTRL+SHIFT+p'],)\n");
  EXPECT_EQ(count(out, "hotkey Ctrl+Alt+Space: the desktop binds it to CTRL+ALT+space"), 1u) << out;
  // The whole set in one bind per registration, so a desktop that confirms binds asks once.
  EXPECT_EQ(backend("Binds"), "(uint32 1,)\n");

  // Activated and Deactivated are the press and the release.
  const auto bar_in_place = [&] {
    // mutter keeps the unmanaged bar where the program put it.
    const std::string xwininfo = "DISPLAY='" + mutter.x_display() + "' XAUTHORITY='" + mutter.xauthority() + "' xwininfo ";
    EXPECT_TRUE(wait_until([&] { return run_shell(xwininfo + "-name 'Velmora overlay' 2>&1 | grep -q IsViewable").first == 0; }, 5s));
    expect_bar_at_its_default_place(run_shell(xwininfo + "-name 'Velmora overlay' 2>&1").second,
                                    run_shell(xwininfo + "-root 2>&1").second);
  };
  hold_dictation(*probe, [&] { backend("Press", "Ctrl+Alt+Space"); }, [&] { backend("Release", "Ctrl+Alt+Space"); },
                 bar_in_place);
  expect_dictation_finished(*probe);

  // A changed hotkey is bound again on the same session; the old one does nothing any more.
  send_and_wait(*probe, "apply hotkey=Ctrl+Alt+F8", "APPLIED");
  EXPECT_EQ(backend("Bound"), "(['Ctrl+Alt+F8=CTRL+ALT+F8', 'Ctrl+Alt+Enter=CTRL+ALT+Return', "
                              "'Ctrl+Shift+KeyP=CTRL+SHIFT+p'],)\n");
  EXPECT_EQ(backend("Binds"), "(uint32 2,)\n");
  const auto hotkey_lines = [&] { return count(probe->output(), "hotkey Hold "); };
  const std::size_t before = hotkey_lines();
  backend("Press", "Ctrl+Alt+Space");
  backend("Release", "Ctrl+Alt+Space");
  // Nothing while the page captures a hotkey.
  send_and_wait(*probe, "pause", "PAUSED");
  backend("Press", "Ctrl+Alt+F8");
  backend("Release", "Ctrl+Alt+F8");
  settle();
  send_and_wait(*probe, "resume", "RESUMED");
  EXPECT_EQ(hotkey_lines(), before) << probe->output();
  EXPECT_EQ(backend("Binds"), "(uint32 3,)\n");
  backend("Press", "Ctrl+Alt+F8");
  EXPECT_TRUE(wait_until([&] { return hotkey_lines() == before + 1; }, 5s)) << probe->output();
  backend("Release", "Ctrl+Alt+F8");
  EXPECT_TRUE(wait_until([&] { return hotkey_lines() == before + 2; }, 5s)) << probe->output();

  // Other keys that the user gives the shortcut in the desktop's dialog are what the desktop
  // reports; the shortcut stays the same hotkey.
  backend("Change", "Ctrl+Alt+F8 'LOGO+F8'");
  EXPECT_TRUE(wait_until([&] { return probe->output().find("hotkey Ctrl+Alt+F8: the desktop binds it to LOGO+F8") != std::string::npos; }, 5s))
      << probe->output();
  backend("Press", "Ctrl+Alt+F8");
  EXPECT_TRUE(wait_until([&] { return hotkey_lines() == before + 3; }, 5s)) << probe->output();
  backend("Release", "Ctrl+Alt+F8");
  EXPECT_TRUE(wait_until([&] { return hotkey_lines() == before + 4; }, 5s)) << probe->output();

  // A bind the desktop refuses is the hotkey's failure.
  backend("Refuse", "true");
  send_and_wait(*probe, "apply hotkey=Ctrl+Alt+F7", "FAILED");
  EXPECT_NE(probe->output().find("FAILED hotkey Ctrl+Alt+F7: the desktop refused the shortcuts"), std::string::npos)
      << probe->output();
  // So is an answer that binds nothing.
  backend("Refuse", "false");
  backend("Ignore", "true");
  send_and_wait(*probe, "apply hotkey=Ctrl+Alt+F6", "FAILED");
  EXPECT_NE(probe->output().find("FAILED hotkey Ctrl+Alt+F6: the desktop did not bind the shortcut"), std::string::npos)
      << probe->output();
  probe->terminate();
  EXPECT_EQ(probe->wait(20s), 0) << probe->output();
}

// A Plasma session whose portal answers binds without binding anything, as Plasma 5.27 behind
// portal 1.16 does: KDE's own global shortcut service (python3-dbusmock in its place) takes over.
class KdeSession : public PortalSession {
 protected:
  static std::string accel(const std::string& method, const std::string& args = "") {
    auto [rc, out] = run_shell("gdbus call --session --dest org.kde.kglobalaccel --object-path /kglobalaccel --method "
                               "org.kde.KGlobalAccel." + method + " " + args + " 2>&1");
    EXPECT_EQ(rc, 0) << method << ": " << out;
    return out;
  }
  Child kwin_name{{"/usr/bin/python3", "-m", "dbusmock", "--session", "org.kde.KWin", "/KWin", "org.kde.KWin"}, {}};
  Child service{{"/usr/bin/python3", "-m", "dbusmock", "--session", "-t", VELMORA_SOURCE_DIR "/tests/e2e/portal/kglobalaccel.py"}, {}};
  // Asked without starting anything: the bus would start KDE's own service for its name.
  static bool owned(const std::string& name) {
    return run_shell("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method "
                     "org.freedesktop.DBus.NameHasOwner " + name + " 2>&1").second == "(true,)\n";
  }
  bool service_up = wait_until([] { return owned("org.kde.kglobalaccel") && owned("org.kde.KWin"); }, 20s);
};

TEST_F(KdeSession, KdesOwnShortcutsHoldADictationWhereThePortalBindsNone) {
  ASSERT_TRUE(mutter.up()) << mutter.output();
  ASSERT_TRUE(mock_up) << mock.output();
  ASSERT_TRUE(portal.up()) << portal.output();
  ASSERT_TRUE(service_up) << service.output() << kwin_name.output();
  backend("Ignore", "true");
  auto probe = start_probe(wayland_env());
  wait_for_overlay_page(*probe);
  const std::string out = probe->output();
  EXPECT_NE(out.find("[INFO] session: Wayland (KDE); windows through Xwayland; hotkeys through the GlobalShortcuts "
                     "portal, or KDE's global shortcuts if the portal binds none"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[INFO] session: the GlobalShortcuts portal binds no shortcuts; hotkeys through KDE's global "
                     "shortcuts"),
            std::string::npos)
      << out;
  // Asked once; from then on the service holds the hotkeys, as Qt key codes.
  EXPECT_EQ(backend("Binds"), "(uint32 1,)\n");
  EXPECT_EQ(accel("Shortcuts"), "(['Ctrl+Alt+Enter=0xd000004', 'Ctrl+Alt+Space=0xc000020', 'Ctrl+Shift+KeyP=0x6000050'],)\n");

  // Its press and release hold a dictation.
  hold_dictation(*probe, [&] { accel("Press", "dev.brannock.mirel Ctrl+Alt+Space"); },
                 [&] { accel("Release", "dev.brannock.mirel Ctrl+Alt+Space"); });
  expect_dictation_finished(*probe);

  // A changed hotkey gives up the old keys; another program's action does nothing.
  send_and_wait(*probe, "apply hotkey=Ctrl+Alt+F8", "APPLIED");
  EXPECT_EQ(accel("Shortcuts"), "(['Ctrl+Alt+Enter=0xd000004', 'Ctrl+Alt+F8=0xd000037', 'Ctrl+Shift+KeyP=0x6000050'],)\n");
  EXPECT_EQ(backend("Binds"), "(uint32 1,)\n");
  const auto hotkey_lines = [&] { return count(probe->output(), "hotkey Hold "); };
  const std::size_t before = hotkey_lines();
  accel("Press", "org.kde.other Ctrl+Alt+F8");
  accel("Release", "org.kde.other Ctrl+Alt+F8");
  accel("Press", "dev.brannock.mirel Ctrl+Alt+F8");
  EXPECT_TRUE(wait_until([&] { return hotkey_lines() == before + 1; }, 5s)) << probe->output();
  accel("Release", "dev.brannock.mirel Ctrl+Alt+F8");
  EXPECT_TRUE(wait_until([&] { return hotkey_lines() == before + 2; }, 5s)) << probe->output();

  // At the quit the keys are given back.
  probe->terminate();
  EXPECT_EQ(probe->wait(20s), 0) << probe->output();
  EXPECT_EQ(accel("Shortcuts"), "(@as [],)\n");
}

class SwaySession : public SessionHotkeys {
 protected:
  // Its Xwayland runs the program's windows.
  Sway sway{{.nested = true, .xwayland = true}};
};

TEST_F(SwaySession, BindsymLinesHoldADictation) {
  ASSERT_TRUE(sway.up()) << sway.output();
  Child target({VELMORA_BINARY_DIR "/tests/e2e/text_target"}, {{"GDK_BACKEND", "wayland"}, {"WAYLAND_DISPLAY", sway.wayland()}});
  ASSERT_TRUE(wait_until([&] { return target.output().find("READY") != std::string::npos; }, 10s));
  auto probe = start_probe({{"WAYLAND_DISPLAY", sway.wayland()}, {"DISPLAY", sway.x_display()}});
  wait_for_overlay_page(*probe);
  const std::string out = probe->output();
  EXPECT_NE(out.find("[INFO] session: Wayland (wlroots); windows through Xwayland; hotkeys through the compositor's "
                     "bindsym lines"),
            std::string::npos)
      << out;
  // The lines the program gives the user, bound as the user would.
  const std::regex line(R"(\[INFO\] hotkey Ctrl\+Alt\+Space: (bindsym [^\n]+))");
  std::vector<std::string> lines;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
    lines.push_back((*it)[1].str());
  ASSERT_EQ(lines.size(), 2u) << out;
  EXPECT_TRUE(lines[0].starts_with("bindsym --no-repeat Ctrl+Alt+space exec 'gdbus call ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("bindsym --release Ctrl+Alt+space exec 'gdbus call ")) << lines[1];
  for (const auto& l : lines) sway.msg(l);

  {
    HeldKeys held({"Control_L", "Alt_L", "space"});
    EXPECT_TRUE(wait_until([&] { return probe->output().find("hotkey Hold down") != std::string::npos; }, 5s)) << probe->output();
    EXPECT_TRUE(wait_while_speaking(*probe)) << probe->output();
  }
  EXPECT_TRUE(wait_until([&] { return probe->output().find("hotkey Hold up") != std::string::npos; }, 5s)) << probe->output();
  const std::string held = probe->output();
  const auto listening = held.find("event overlay: {\"state\":\"listening\"");
  EXPECT_NE(listening, std::string::npos) << held;
  EXPECT_TRUE(wait_until([&] { return probe->output().find("event overlay: {\"state\":\"working\"}", listening) != std::string::npos; }, 5s))
      << probe->output();
  probe->terminate();
  EXPECT_EQ(probe->wait(20s), 0) << probe->output();
}

// The bar comes up where the program places it and leaves the keyboard with the native window
// the user speaks into, so the hold key's release reaches the compositor's binding.
TEST_F(SwaySession, TheRecordingBarLeavesTheFocusWithTheNativeWindow) {
  ASSERT_TRUE(sway.up()) << sway.output();
  Child target({VELMORA_BINARY_DIR "/tests/e2e/text_target"}, {{"GDK_BACKEND", "wayland"}, {"WAYLAND_DISPLAY", sway.wayland()}});
  ASSERT_TRUE(wait_until([&] { return target.output().find("READY") != std::string::npos; }, 10s));
  ASSERT_TRUE(wait_until([&] { return sway.views().size() == 1; }, 10s));
  const std::string native = sway.views().front();
  ASSERT_TRUE(native.ends_with("*")) << native;
  auto probe = start_probe({{"WAYLAND_DISPLAY", sway.wayland()}, {"DISPLAY", sway.x_display()}});
  wait_for_overlay_page(*probe);
  const std::string out = probe->output();
  const std::regex line(R"(\[INFO\] hotkey Ctrl\+Alt\+Space: (bindsym [^\n]+))");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it) sway.msg((*it)[1].str());

  HeldKeys held({"Control_L", "Alt_L", "space"});
  const bool listening = wait_until([&] { return probe->output().find("event overlay: {\"state\":\"listening\"") != std::string::npos; }, 5s);
  std::vector<std::string> shown;
  std::string bar, root;
  if (listening) {
    wait_until([&] { return run_shell("xwininfo -display '" + sway.x_display() + "' -name 'Velmora overlay' 2>&1 | grep -q IsViewable").first == 0; }, 5s);
    shown = sway.views();
    bar = run_shell("xwininfo -display '" + sway.x_display() + "' -name 'Velmora overlay' 2>&1").second;
    root = run_shell("xwininfo -display '" + sway.x_display() + "' -root 2>&1").second;
    EXPECT_TRUE(wait_while_speaking(*probe)) << probe->output();
  }
  held.release();
  ASSERT_TRUE(listening) << probe->output();
  EXPECT_EQ(shown, std::vector<std::string>{native}) << "the bar is managed or has the focus";
  expect_bar_at_its_default_place(bar, root);
  EXPECT_TRUE(wait_until([&] { return probe->output().find("hotkey Hold up") != std::string::npos; }, 5s)) << probe->output();
  EXPECT_TRUE(wait_until([&] { return probe->output().find("event overlay: {\"state\":\"working\"}") != std::string::npos; }, 5s))
      << probe->output();
  probe->terminate();
  EXPECT_EQ(probe->wait(20s), 0) << probe->output();
}

}  // namespace
}  // namespace velmora::e2e
