// Hotkeys as the desktops deliver them: the program's hotkey methods on the bus (what GNOME's
// custom shortcuts and sway's bindsym lines run) on GNOME Shell with its own shortcut daemon,
// on headless mutter and on sway; the GlobalShortcuts portal and KDE's global shortcuts; and
// the X11 session, where no other program on the bus reaches the hotkeys.
#include <array>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/e2e/gnome.hpp"
#include "tests/e2e/harness.hpp"
#include "tests/e2e/overlay_page.hpp"
#include "tests/e2e/screen.hpp"
#include "tests/e2e/sway.hpp"

namespace velmora::e2e {
namespace {

using namespace std::chrono_literals;

const std::string kSentence = "Hello from the test model.";
// What a desktop's binding runs for a hotkey: a method of the program on the session bus.
const std::string kMethods =
    "gdbus call --session --dest dev.brannock.mirel --object-path /dev/brannock/mirel --method dev.brannock.mirel.Hotkeys.";

// A user's key binding calling the program for a hotkey text: "Press" or "Release".
void call_hotkey(const std::string& method, const std::string& hotkey) {
  auto [rc, out] = run_shell(kMethods + method + " '" + hotkey + "' 2>&1");
  EXPECT_EQ(rc, 0) << out;
}

// Returns once the program has handled what reached it on the bus before: it handles a call of
// its application's own interface after them.
void program_answers() {
  EXPECT_EQ(run_shell("gdbus call --session --dest dev.brannock.mirel --object-path /dev/brannock/mirel "
                      "--method org.gtk.Actions.List >/dev/null 2>&1").first, 0);
}

// Another program on the session bus calling what a desktop's binding would, or activating an
// action of the application for a hotkey: nothing reaches the hotkeys.
void expect_no_way_in(Child& probe) {
  const std::size_t before = occurrences(probe.output(), "hotkey Hold ");
  auto [rc, out] = run_shell(kMethods + "Press Ctrl+Alt+Space 2>&1");
  EXPECT_NE(rc, 0) << out;
  run_shell("gdbus call --session --dest dev.brannock.mirel --object-path /dev/brannock/mirel --method "
            "org.gtk.Actions.Activate hotkey-down \"[<'Ctrl+Alt+Space'>]\" \"{}\" 2>&1");
  program_answers();
  EXPECT_EQ(occurrences(probe.output(), "hotkey Hold "), before) << probe.output();
  EXPECT_EQ(probe.output().find("event overlay: {\"state\":\"listening\""), std::string::npos) << probe.output();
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
  // The four hotkeys as a desktop delivers them: `key(text, down)` presses or releases the
  // hotkey with that text where the desktop reports both (`releases`), else presses it;
  // `window_shown(title)` looks for a program window on the session's screen; `settle` returns
  // once the program has had every key sent before it.
  struct Desktop {
    std::function<void(const std::string& text, bool down)> key;
    bool releases = true;
    std::function<bool(const std::string& title)> window_shown;
    std::function<void()> settle;
  };
  void every_hotkey_fires(Child& probe, const Desktop& desktop) {
    const std::string hold = "Ctrl+Alt+Space", toggle = "Ctrl+Alt+Shift+F9", flip = "Ctrl+Alt+Enter",
                      feedback = "Ctrl+Shift+KeyP";
    ASSERT_TRUE(send_and_wait(probe, "apply toggleKey=" + toggle, "APPLIED")) << probe.output();
    const auto tap = [&](const std::string& text) {
      desktop.key(text, true);
      if (desktop.releases) desktop.key(text, false);
    };
    const auto states = [&](const std::string& state) { return occurrences(probe.output(), "event overlay: {\"state\":\"" + state + "\""); };
    const auto seen = [&](const std::function<bool()>& condition) { return wait_until(condition, 10s); };

    // Hold: the press starts, the release (or, where the desktop reports none, the next press)
    // ends.
    const std::size_t hidden = states("hidden"), held_at = probe.output().size();
    desktop.key(hold, true);
    ASSERT_TRUE(seen([&] { return occurrences(probe.output(), "hotkey Hold down") == 1; })) << probe.output();
    ASSERT_TRUE(seen([&] { return states("listening") > 0; })) << probe.output();
    EXPECT_TRUE(wait_while_speaking(probe, held_at)) << probe.output();
    EXPECT_EQ(occurrences(probe.output(), "hotkey Hold down"), 1u) << "a held key counts once\n" << probe.output();
    desktop.key(hold, !desktop.releases);
    EXPECT_TRUE(seen([&] { return occurrences(probe.output(), desktop.releases ? "hotkey Hold up" : "hotkey Hold down") >= (desktop.releases ? 1u : 2u); }))
        << probe.output();
    EXPECT_TRUE(seen([&] { return states("working") > 0; })) << probe.output();
    ASSERT_TRUE(wait_until([&] { return states("hidden") > hidden; }, 60s)) << probe.output();

    // Toggle: a press starts, the next press ends; flip, pressed meanwhile, turns this
    // dictation's Enter round.
    const std::size_t toggles = occurrences(probe.output(), "hotkey Toggle down"), working = states("working"),
                      listened = states("listening");
    const std::size_t toggled_at = probe.output().size();
    tap(toggle);
    ASSERT_TRUE(seen([&] { return occurrences(probe.output(), "hotkey Toggle down") == toggles + 1; })) << probe.output();
    ASSERT_TRUE(seen([&] { return states("listening") > listened; })) << probe.output();
    EXPECT_TRUE(wait_while_speaking(probe, toggled_at)) << probe.output();
    EXPECT_EQ(probe.output().find("\"flipped\":true}"), std::string::npos) << probe.output();
    tap(flip);
    EXPECT_TRUE(seen([&] { return probe.output().find("\"enter\":true,\"flipped\":true}") != std::string::npos; }))
        << probe.output();
    tap(toggle);
    EXPECT_TRUE(seen([&] { return states("working") > working; })) << probe.output();
    ASSERT_TRUE(wait_until([&] { return states("hidden") > hidden + 1; }, 60s)) << probe.output();

    // Feedback: its window opens.
    EXPECT_FALSE(desktop.window_shown("Velmora \u2013 feedback"));
    tap(feedback);
    EXPECT_TRUE(seen([&] { return desktop.window_shown("Velmora \u2013 feedback"); })) << probe.output();

    // While the page captures a hotkey, none of them does anything.
    if (!desktop.settle) return;
    const auto lines = [&] { return occurrences(probe.output(), "hotkey Hold ") + occurrences(probe.output(), "hotkey Toggle "); };
    const std::size_t before = lines(), shown = states("listening");
    ASSERT_TRUE(send_and_wait(probe, "pause", "PAUSED")) << probe.output();
    for (const auto& text : {hold, toggle, flip, feedback}) tap(text);
    desktop.settle();
    ASSERT_TRUE(send_and_wait(probe, "resume", "RESUMED")) << probe.output();
    EXPECT_EQ(lines(), before) << probe.output();
    EXPECT_EQ(states("listening"), shown) << probe.output();
  }
  // An X client's view of the session's screen: whether a viewable window has this title.
  static bool x_window_shown(const std::string& display, const std::string& xauthority, const std::string& title) {
    return run_shell("DISPLAY='" + display + "' XAUTHORITY='" + xauthority + "' xwininfo -name '" + title +
                     "' 2>&1 | grep -q IsViewable").first == 0;
  }
  test_support::TempFolder home{"velmora-e2e"};
};

// The X11 session: the program grabs its keys on the X server; no program on the bus reaches
// its hotkeys.
TEST_F(SessionHotkeys, OnX11NoOtherProgramReachesTheHotkeys) {
  auto probe = start_probe();
  wait_for_overlay_page(*probe);
  expect_no_way_in(*probe);
  {
    HeldKeys held({"Control_L", "Alt_L", "space"});
    EXPECT_TRUE(wait_until([&] { return probe->output().find("hotkey Hold down") != std::string::npos; }, 5s)) << probe->output();
  }
  EXPECT_TRUE(wait_until([&] { return probe->output().find("hotkey Hold up") != std::string::npos; }, 5s)) << probe->output();
  probe->terminate();
  EXPECT_EQ(probe->wait(20s), 0) << probe->output();
}

// GNOME's custom shortcuts as the program leaves them in the desktop's settings, read under
// the settings back end the program uses there.
class GnomeShortcuts : public SessionHotkeys {
 protected:
  explicit GnomeShortcuts(std::string settings_backend) : settings_backend_(std::move(settings_backend)) {}
  std::map<std::string, std::string> gnome_env(const std::string& wayland, const std::string& x_display,
                                               const std::string& xauthority) const {
    return env({{"WAYLAND_DISPLAY", wayland}, {"DISPLAY", x_display}, {"XAUTHORITY", xauthority},
                {"GSETTINGS_BACKEND", settings_backend_}, {"XDG_CURRENT_DESKTOP", "GNOME"}});
  }
  std::string gsettings(const std::string& args) const {
    auto [rc, out] = run_shell("GSETTINGS_BACKEND=" + settings_backend_ + " XDG_CONFIG_HOME='" +
                               (home.path() / "config").string() + "' gsettings " + args + " 2>&1");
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
  // The entry the program made for a hotkey text: its binding, path and command ("" when none).
  std::array<std::string, 3> shortcut_of(const std::string& text) const {
    for (const auto& s : shortcuts())
      if (gsettings("get org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:" + s[1] + " name") ==
          "'Velmora " + text + "'")
        return s;
    return {};
  }
  std::string settings_backend_;
  // GNOME 43's portal back end has no global shortcuts.
  test_support::TempFolder no_portals{"velmora-portals"};
  Portal portal{no_portals.path()};
};

// Headless mutter, where the test runs a shortcut's command as GNOME would.
class GnomeSession : public GnomeShortcuts {
 protected:
  GnomeSession() : GnomeShortcuts("keyfile") {}
  std::map<std::string, std::string> gnome_env() const {
    return GnomeShortcuts::gnome_env(mutter.wayland(), mutter.x_display(), mutter.xauthority());
  }
  Mutter mutter;
};

// GNOME Shell with gsd-media-keys, the daemon that runs GNOME's custom shortcuts, in dconf as a
// GNOME session keeps its settings; keys pressed through the shell's remote desktop as a user
// presses them.
class GnomeShellSession : public GnomeShortcuts {
 protected:
  GnomeShellSession() : GnomeShortcuts("dconf") {}
  std::map<std::string, std::string> gnome_env() const {
    return GnomeShortcuts::gnome_env(shell.wayland(), shell.x_display(), shell.xauthority());
  }
  // GNOME's accelerator and the key symbols of a hotkey text.
  static std::pair<std::string, std::vector<unsigned>> keys_of(const std::string& text) {
    static const std::map<std::string, std::pair<std::string, std::vector<unsigned>>> keys = {
        {"Ctrl+Alt+Space", {"<Control><Alt>space", {0xffe3, 0xffe9, 0x20}}},
        {"Ctrl+Alt+KeyK", {"<Control><Alt>k", {0xffe3, 0xffe9, 0x6b}}},
        {"Ctrl+Alt+Shift+F9", {"<Control><Alt><Shift>F9", {0xffe3, 0xffe9, 0xffe1, 0xffc6}}},
        {"Ctrl+Alt+Enter", {"<Control><Alt>Return", {0xffe3, 0xffe9, 0xff0d}}},
        {"Ctrl+Shift+KeyP", {"<Control><Shift>p", {0xffe3, 0xffe1, 0x70}}}};
    return keys.at(text);
  }
  // Presses and releases a hotkey's keys once the shell holds them for gsd-media-keys (grabbed
  // after `grabs_from`).
  void press(const std::string& text, std::size_t grabs_from) {
    const auto& [accelerator, keysyms] = keys_of(text);
    ASSERT_TRUE(wait_until([&] { return shell.grabbed(accelerator, grabs_from); }, 10s)) << accelerator << "\n" << shell.output();
    EXPECT_TRUE(input.keys(keysyms, true) && input.keys(keysyms, false)) << text;
  }
  std::unique_ptr<Child> native_target() const {
    auto target = std::make_unique<Child>(std::vector<std::string>{VELMORA_BINARY_DIR "/tests/e2e/text_target"},
                                          std::map<std::string, std::string>{{"GDK_BACKEND", "wayland"},
                                                                             {"WAYLAND_DISPLAY", shell.wayland()}});
    EXPECT_TRUE(wait_until([&] { return target->output().find("READY") != std::string::npos; }, 10s)) << target->output();
    return target;
  }
  GnomeShell shell{home.path() / "config"};
  MutterInput input;
};

TEST_F(GnomeShellSession, CustomShortcutsRunOnTheKeysTheUserPresses) {
  ASSERT_TRUE(shell.up()) << shell.output();
  ASSERT_TRUE(portal.up()) << portal.output();
  ASSERT_TRUE(input.up()) << shell.output();
  // A shortcut of the user's own, which stays whatever the program does.
  const std::string mine = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/";
  gsettings("set org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:" + mine + " binding '<Super>t'");
  gsettings("set org.gnome.settings-daemon.plugins.media-keys custom-keybindings \"['" + mine + "']\"");
  auto target = native_target();
  auto probe = start_probe(gnome_env());
  wait_for_overlay_page(*probe);

  const std::string out = probe->output();
  EXPECT_EQ(occurrences(out, "session: "), 1u) << out;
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
  EXPECT_EQ(shortcut_of("Ctrl+Alt+Space")[2], kMethods + "Press Ctrl+Alt+Space");

  // gsd-media-keys runs the command at each press: press to start, press again to stop.
  press("Ctrl+Alt+Space", 0);
  ASSERT_TRUE(wait_until([&] { return probe->output().find("event overlay: {\"state\":\"listening\"") != std::string::npos; }, 5s))
      << probe->output();
  EXPECT_TRUE(wait_while_speaking(*probe)) << probe->output();
  press("Ctrl+Alt+Space", 0);
  EXPECT_TRUE(wait_until([&] { return probe->output().find("event overlay: {\"state\":\"working\"}") != std::string::npos; }, 5s))
      << probe->output();
  EXPECT_EQ(occurrences(probe->output(), "hotkey Hold down"), 2u) << probe->output();
  ASSERT_TRUE(wait_until([&] { return probe->output().find("event overlay: {\"state\":\"hidden\"}") != std::string::npos; }, 60s))
      << probe->output();

  // A changed hotkey replaces its entry, and its keys work; a cleared one leaves none.
  const std::size_t grabs = shell.grabs_seen();
  ASSERT_TRUE(send_and_wait(*probe, "apply hotkey=Ctrl+Alt+KeyK flipKey=", "APPLIED")) << probe->output();
  EXPECT_EQ(bindings(), (std::vector<std::string>{"<Super>t", "<Control><Alt>k", "<Control><Shift>p"}));
  press("Ctrl+Alt+KeyK", grabs);
  EXPECT_TRUE(wait_until([&] { return occurrences(probe->output(), "hotkey Hold down") == 3; }, 5s)) << probe->output();
  press("Ctrl+Alt+KeyK", grabs);
  EXPECT_TRUE(wait_until([&] { return occurrences(probe->output(), "hotkey Hold down") == 4; }, 5s)) << probe->output();
  // The quit takes the program's shortcuts away and leaves the user's.
  probe->terminate();
  EXPECT_EQ(probe->wait(20s), 0) << probe->output();
  EXPECT_EQ(bindings(), (std::vector<std::string>{"<Super>t"}));
}

// Every hotkey on its keys. (Pausing is shown on mutter below: gsd-media-keys runs each command
// as a process of its own, so nothing here could tell when keys pressed while paused had all
// been handled.)
TEST_F(GnomeShellSession, EveryHotkeyFires) {
  ASSERT_TRUE(shell.up()) << shell.output();
  ASSERT_TRUE(portal.up()) << portal.output();
  ASSERT_TRUE(input.up()) << shell.output();
  auto target = native_target();
  auto probe = start_probe(gnome_env());
  wait_for_overlay_page(*probe);
  // The set as every_hotkey_fires applies it, so that its own apply changes nothing.
  const std::size_t grabs = shell.grabs_seen();
  ASSERT_TRUE(send_and_wait(*probe, "apply toggleKey=Ctrl+Alt+Shift+F9", "APPLIED")) << probe->output();
  every_hotkey_fires(*probe, {.key = [&](const std::string& text, bool) { press(text, grabs); },
                              .releases = false,
                              .window_shown = [&](const std::string& title) { return x_window_shown(shell.x_display(), shell.xauthority(), title); },
                              .settle = {}});
  probe->terminate();
  EXPECT_EQ(probe->wait(20s), 0) << probe->output();
}

// What the program's hotkey methods take: the text of a registered hotkey, with its modifiers in
// any order; other texts do nothing, and a toggle hotkey counts its presses only.
TEST_F(GnomeSession, TheHotkeyMethodsTakeRegisteredHotkeysOnly) {
  ASSERT_TRUE(mutter.up()) << mutter.output();
  ASSERT_TRUE(portal.up()) << portal.output();
  auto probe = start_probe(gnome_env());
  wait_for_overlay_page(*probe);
  ASSERT_TRUE(send_and_wait(*probe, "apply toggleKey=Ctrl+Alt+Shift+F9", "APPLIED")) << probe->output();
  const auto lines = [&] { return occurrences(probe->output(), "hotkey Hold ") + occurrences(probe->output(), "hotkey Toggle "); };
  // Each call answers once the program has handled it.
  call_hotkey("Press", "Ctrl+Alt+F7");
  call_hotkey("Press", "not a hotkey");
  call_hotkey("Release", "");
  EXPECT_EQ(lines(), 0u) << probe->output();
  call_hotkey("Press", "Shift+Alt+Ctrl+F9");
  EXPECT_EQ(occurrences(probe->output(), "hotkey Toggle down"), 1u) << probe->output();
  call_hotkey("Release", "Ctrl+Alt+Shift+F9");
  EXPECT_EQ(lines(), 1u) << probe->output();
  const std::size_t toggled = probe->output().find("hotkey Toggle down");
  EXPECT_TRUE(wait_while_speaking(*probe, toggled)) << probe->output();
  EXPECT_EQ(probe->output().find("event overlay: {\"state\":\"working\"}", toggled), std::string::npos) << probe->output();
  call_hotkey("Press", "Ctrl+Alt+Shift+F9");
  EXPECT_TRUE(wait_until([&] { return probe->output().find("event overlay: {\"state\":\"working\"}", toggled) != std::string::npos; }, 5s))
      << probe->output();
  probe->terminate();
  EXPECT_EQ(probe->wait(20s), 0) << probe->output();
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
    program_answers();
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
  EXPECT_EQ(occurrences(out, "hotkey Ctrl+Alt+Space: the desktop binds it to CTRL+ALT+space"), 1u) << out;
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
  ASSERT_TRUE(send_and_wait(*probe, "apply hotkey=Ctrl+Alt+F8", "APPLIED")) << probe->output();
  EXPECT_EQ(backend("Bound"), "(['Ctrl+Alt+F8=CTRL+ALT+F8', 'Ctrl+Alt+Enter=CTRL+ALT+Return', "
                              "'Ctrl+Shift+KeyP=CTRL+SHIFT+p'],)\n");
  EXPECT_EQ(backend("Binds"), "(uint32 2,)\n");
  const auto hotkey_lines = [&] { return occurrences(probe->output(), "hotkey Hold "); };
  const std::size_t before = hotkey_lines();
  backend("Press", "Ctrl+Alt+Space");
  backend("Release", "Ctrl+Alt+Space");
  // Nothing while the page captures a hotkey.
  ASSERT_TRUE(send_and_wait(*probe, "pause", "PAUSED")) << probe->output();
  backend("Press", "Ctrl+Alt+F8");
  backend("Release", "Ctrl+Alt+F8");
  settle();
  ASSERT_TRUE(send_and_wait(*probe, "resume", "RESUMED")) << probe->output();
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
  ASSERT_TRUE(send_and_wait(*probe, "apply hotkey=Ctrl+Alt+F7", "FAILED")) << probe->output();
  EXPECT_NE(probe->output().find("FAILED hotkey Ctrl+Alt+F7: the desktop refused the shortcuts"), std::string::npos)
      << probe->output();
  // So is an answer that binds nothing.
  backend("Refuse", "false");
  backend("Ignore", "true");
  ASSERT_TRUE(send_and_wait(*probe, "apply hotkey=Ctrl+Alt+F6", "FAILED")) << probe->output();
  EXPECT_NE(probe->output().find("FAILED hotkey Ctrl+Alt+F6: the desktop did not bind the shortcut"), std::string::npos)
      << probe->output();
  probe->terminate();
  EXPECT_EQ(probe->wait(20s), 0) << probe->output();
}

// A desktop that answers a bind late, as while the user looks at its dialog: the program goes
// on meanwhile (its tray comes up, its page and the bus get their answers), and the answer,
// when it comes, decides as it would have at once.
TEST_F(PortalSession, ALateBindLeavesTheProgramAnsweringMeanwhile) {
  ASSERT_TRUE(mutter.up()) << mutter.output();
  ASSERT_TRUE(mock_up) << mock.output();
  ASSERT_TRUE(portal.up()) << portal.output();
  const auto waiting_binds = [] { return backend("Held"); };
  // While a bind waits, a page command and a call of the bus are answered at once.
  const auto answers_meanwhile = [&](Child& probe, const std::string& hotkey) {
    ASSERT_TRUE(wait_until([&] { return waiting_binds() == "(uint32 1,)\n"; }, 20s)) << probe.output();
    EXPECT_TRUE(send_and_wait(probe, "settings", "SETTINGS hotkey=" + hotkey + "\n", 5s)) << probe.output();
    EXPECT_EQ(run_shell("gdbus call --session --timeout 5 --dest dev.brannock.mirel --object-path /dev/brannock/mirel "
                        "--method org.gtk.Actions.List >/dev/null 2>&1").first, 0);
    EXPECT_EQ(waiting_binds(), "(uint32 1,)\n") << "the bind was answered meanwhile";
  };
  const auto hotkey_lines = [](Child& probe) { return occurrences(probe.output(), "hotkey Hold "); };
  const auto binds = [] { return std::stoul(backend("Binds").substr(std::string("(uint32 ").size())); };

  // The bind at start.
  backend("Hold", "true");
  auto probe = std::make_unique<Child>(std::vector<std::string>{VELMORA_BINARY_DIR "/tests/e2e/hotkeys_probe"}, wayland_env());
  EXPECT_TRUE(wait_until(&tray_menu_up, 20s)) << probe->output();
  answers_meanwhile(*probe, "Ctrl+Alt+Space");
  backend("Hold", "false");
  EXPECT_TRUE(wait_until([&] { return backend("Bound").find("Ctrl+Alt+Space=") != std::string::npos; }, 10s));
  settle();
  backend("Press", "Ctrl+Alt+Space");
  EXPECT_TRUE(wait_until([&] { return hotkey_lines(*probe) == 1; }, 5s)) << probe->output();
  backend("Release", "Ctrl+Alt+Space");
  EXPECT_TRUE(wait_until([&] { return hotkey_lines(*probe) == 2; }, 5s)) << probe->output();
  wait_for_overlay_page(*probe);

  // A changed hotkey: applied once the desktop has bound it.
  backend("Hold", "true");
  probe->send("apply hotkey=Ctrl+Alt+F8");
  answers_meanwhile(*probe, "Ctrl+Alt+Space");
  EXPECT_EQ(occurrences(probe->output(), "APPLIED"), 0u) << probe->output();
  backend("Hold", "false");
  ASSERT_TRUE(wait_until([&] { return probe->output().find("APPLIED") != std::string::npos; }, 10s)) << probe->output();
  EXPECT_TRUE(send_and_wait(*probe, "settings", "SETTINGS hotkey=Ctrl+Alt+F8\n")) << probe->output();
  const std::size_t before = hotkey_lines(*probe);
  backend("Press", "Ctrl+Alt+F8");
  EXPECT_TRUE(wait_until([&] { return hotkey_lines(*probe) == before + 1; }, 5s)) << probe->output();
  backend("Release", "Ctrl+Alt+F8");
  EXPECT_TRUE(wait_until([&] { return hotkey_lines(*probe) == before + 2; }, 5s)) << probe->output();

  // A late refusal reaches the caller as an early one does; the hotkey in use stays.
  backend("Refuse", "true");
  backend("Hold", "true");
  const std::size_t refused = binds() + 1;
  probe->send("apply hotkey=Ctrl+Alt+F7");
  answers_meanwhile(*probe, "Ctrl+Alt+F8");
  backend("Refuse", "false");  // for the bind of the hotkey in use, which follows the refusal
  backend("Hold", "false");
  ASSERT_TRUE(wait_until([&] { return probe->output().find("FAILED ") != std::string::npos; }, 10s)) << probe->output();
  EXPECT_NE(probe->output().find("FAILED hotkey Ctrl+Alt+F7: the desktop refused the shortcuts"), std::string::npos)
      << probe->output();
  EXPECT_TRUE(send_and_wait(*probe, "settings", "SETTINGS hotkey=Ctrl+Alt+F8\n")) << probe->output();
  EXPECT_TRUE(wait_until([&] { return binds() == refused + 1; }, 10s)) << "the hotkey in use was not bound again";
  EXPECT_NE(backend("Bound").find("Ctrl+Alt+F8="), std::string::npos);
  settle();
  const std::size_t kept = hotkey_lines(*probe);
  backend("Press", "Ctrl+Alt+F8");
  EXPECT_TRUE(wait_until([&] { return hotkey_lines(*probe) == kept + 1; }, 5s)) << probe->output();
  backend("Release", "Ctrl+Alt+F8");
  EXPECT_TRUE(wait_until([&] { return hotkey_lines(*probe) == kept + 2; }, 5s)) << probe->output();
  probe->terminate();
  EXPECT_EQ(probe->wait(20s), 0) << probe->output();
}

// A portal whose GlobalShortcuts gives the program no session (another desktop's back end):
// the desktop's own way takes over, and the commands of its shortcuts reach the hotkeys.
TEST_F(PortalSession, APortalThatGivesNoSessionLeavesTheHotkeysToTheDesktopsOwnWay) {
  ASSERT_TRUE(mutter.up()) << mutter.output();
  ASSERT_TRUE(mock_up) << mock.output();
  ASSERT_TRUE(portal.up()) << portal.output();
  backend("RefuseSessions", "true");
  auto probe = start_probe(wayland_env());
  wait_for_overlay_page(*probe);
  EXPECT_NE(probe->output().find("[INFO] session: the GlobalShortcuts portal gives no session: "), std::string::npos)
      << probe->output();
  EXPECT_NE(probe->output().find("hotkeys through GNOME's custom keyboard shortcuts"), std::string::npos) << probe->output();
  EXPECT_EQ(backend("Binds"), "(uint32 0,)\n");
  hold_dictation(*probe, [] { EXPECT_EQ(run_shell(kMethods + "Press Ctrl+Alt+Space 2>&1").first, 0); },
                 [] { EXPECT_EQ(run_shell(kMethods + "Release Ctrl+Alt+Space 2>&1").first, 0); });
  probe->terminate();
  EXPECT_EQ(probe->wait(20s), 0) << probe->output();
}

// Only the portal's signals reach the hotkeys: another program's calls on the bus find no way in,
// and a signal of another shape from the portal's name (here another program has taken the
// name over, as the portal lets a newer one do) is dropped while the program goes on.
TEST_F(PortalSession, OnlyThePortalsSignalsOfTheirShapeReachTheHotkeys) {
  ASSERT_TRUE(mutter.up()) << mutter.output();
  ASSERT_TRUE(mock_up) << mock.output();
  ASSERT_TRUE(portal.up()) << portal.output();
  auto probe = start_probe(wayland_env());
  wait_for_overlay_page(*probe);
  ASSERT_NE(probe->output().find("hotkeys through the GlobalShortcuts portal"), std::string::npos) << probe->output();
  expect_no_way_in(*probe);

  // The program's session at the portal is named after its bus name.
  auto [rc, owner] = run_shell("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                               "--method org.freedesktop.DBus.GetNameOwner dev.brannock.mirel 2>&1");
  std::smatch unique;
  ASSERT_TRUE(std::regex_search(owner, unique, std::regex(R"(':(\d+)\.(\d+)')"))) << owner;
  const std::string session = "/org/freedesktop/portal/desktop/session/" + unique[1].str() + "_" + unique[2].str() + "/mirel";
  Child other{{"/usr/bin/python3", "-m", "dbusmock", "--session", "org.freedesktop.portal.Desktop",
               "/org/freedesktop/portal/desktop", "org.freedesktop.portal.GlobalShortcuts"}, {}};
  const std::string as_portal = "gdbus call --session --dest org.freedesktop.portal.Desktop --object-path "
                                "/org/freedesktop/portal/desktop --method org.freedesktop.DBus.Mock.";
  ASSERT_TRUE(wait_until([&] { return run_shell(as_portal + "GetCalls >/dev/null 2>&1").first == 0; }, 20s)) << other.output();
  const auto emit = [&](const std::string& signal, const std::string& signature, const std::string& args) {
    auto [rc, out] = run_shell(as_portal + "EmitSignal org.freedesktop.portal.GlobalShortcuts " + signal + " " +
                               signature + " \"" + args + "\" 2>&1");
    EXPECT_EQ(rc, 0) << signal << ": " << out;
  };
  for (const std::string signal : {"Activated", "Deactivated", "ShortcutsChanged"}) {
    emit(signal, "s", "[<'Ctrl+Alt+Space'>]");
    emit(signal, "os", "[<objectpath '" + session + "'>, <'Ctrl+Alt+Space'>]");
  }
  program_answers();
  EXPECT_FALSE(probe->wait(0s)) << probe->output();
  EXPECT_EQ(occurrences(probe->output(), "hotkey Hold "), 0u) << probe->output();

  // The signals of their shape still hold a dictation.
  const std::string well_formed = "[<objectpath '" + session + "'>, <'Ctrl+Alt+Space'>, <uint64 0>, <@a{sv} {}>]";
  hold_dictation(*probe, [&] { emit("Activated", "osta{sv}", well_formed); },
                 [&] { emit("Deactivated", "osta{sv}", well_formed); });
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
  bool service_up = wait_until([] { return bus_name_owned("org.kde.kglobalaccel") && bus_name_owned("org.kde.KWin"); }, 20s);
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
  ASSERT_TRUE(send_and_wait(*probe, "apply hotkey=Ctrl+Alt+F8", "APPLIED")) << probe->output();
  EXPECT_EQ(accel("Shortcuts"), "(['Ctrl+Alt+Enter=0xd000004', 'Ctrl+Alt+F8=0xd000037', 'Ctrl+Shift+KeyP=0x6000050'],)\n");
  EXPECT_EQ(backend("Binds"), "(uint32 1,)\n");
  const auto hotkey_lines = [&] { return occurrences(probe->output(), "hotkey Hold "); };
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
  // A portal with no back ends, as sway has none of its own here: left to the bus, the portal
  // would start other desktops' back ends, whose screenshot waits for an answer to a dialog.
  test_support::TempFolder no_portals{"velmora-portals"};
  Portal portal{no_portals.path(), "sway"};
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
  // As the README shows them.
  EXPECT_EQ(lines[0], "bindsym --no-repeat Ctrl+Alt+space exec '" + kMethods + "Press Ctrl+Alt+Space'");
  EXPECT_EQ(lines[1], "bindsym --release Ctrl+Alt+space exec '" + kMethods + "Release Ctrl+Alt+Space'");
  // Sent through sway's IPC, which reads a command otherwise than its configuration file does.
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

// The recording bar follows the mouse while the user drags it (the window manager moves it),
// and its new place is kept for the next start.
TEST_F(SessionHotkeys, TheBarMovesWhereTheUserDragsIt) {
  auto probe = start_probe();
  wait_for_overlay_page(*probe);
  const auto bar = [] { return find_window("Velmora overlay"); };
  // The toggle hotkey, so that no key is held while the mouse drags.
  ASSERT_TRUE(send_and_wait(*probe, "apply toggleKey=Ctrl+Alt+KeyT", "APPLIED")) << probe->output();
  const auto toggle = [] { HeldKeys pressed({"Control_L", "Alt_L", "t"}); };
  toggle();
  ASSERT_TRUE(wait_until([&] { return probe->output().find("event overlay: {\"state\":\"listening\"") != std::string::npos; }, 5s))
      << probe->output();
  ASSERT_TRUE(wait_until([&] { return bar() && bar()->viewable; }, 5s));
  const XWindowInfo start = *bar();
  Mouse mouse;
  ASSERT_TRUE(mouse.ok());
  const int px = start.x + 40, py = start.y + start.height / 2;
  mouse.move(px, py);
  mouse.button(true);
  // Wiggled by a pixel until the bar follows: the drag has then begun where the press was,
  // give or take that pixel.
  int wiggle = 0;
  ASSERT_TRUE(wait_until([&] {
    mouse.move(px + (++wiggle % 2), py);
    return bar()->x != start.x;
  }, 5s)) << probe->output();
  const int dx = -150, dy = -200;
  for (int i = 1; i <= 10; ++i) mouse.move(px + dx * i / 10, py + dy * i / 10);
  mouse.button(false);
  EXPECT_TRUE(wait_until([&] { return std::abs(bar()->x - (start.x + dx)) <= 1 && bar()->y == start.y + dy; }, 5s))
      << bar()->x << "," << bar()->y << " from " << start.x << "," << start.y;
  const XWindowInfo end = *bar();
  toggle();
  expect_dictation_finished(*probe);
  const auto stored = nlohmann::json::parse(read_file(data_dir() / "settings.json"), nullptr, false);
  ASSERT_TRUE(stored.is_object() && stored.contains("overlayPos")) << read_file(data_dir() / "settings.json");
  EXPECT_EQ(stored["overlayPos"], nlohmann::json::array({end.x, end.y}));
  probe->terminate();
  EXPECT_EQ(probe->wait(20s), 0) << probe->output();

  // The next start puts it there.
  auto again = start_probe();
  wait_for_overlay_page(*again);
  toggle();
  EXPECT_TRUE(wait_until([&] { return bar() && bar()->viewable && bar()->x == end.x && bar()->y == end.y; }, 5s));
  again->terminate();
  EXPECT_EQ(again->wait(20s), 0) << again->output();
}

// Every hotkey, on every desktop's way of delivering it, with a native Wayland window focused.
TEST_F(PortalSession, EveryHotkeyFiresAndPauseHoldsThemAll) {
  ASSERT_TRUE(mutter.up()) << mutter.output();
  ASSERT_TRUE(mock_up) << mock.output();
  ASSERT_TRUE(portal.up()) << portal.output();
  Child target({VELMORA_BINARY_DIR "/tests/e2e/text_target"}, {{"GDK_BACKEND", "wayland"}, {"WAYLAND_DISPLAY", mutter.wayland()}});
  ASSERT_TRUE(wait_until([&] { return target.output().find("READY") != std::string::npos; }, 10s));
  auto probe = start_probe(wayland_env());
  wait_for_overlay_page(*probe);
  every_hotkey_fires(*probe, {.key = [](const std::string& text, bool down) { backend(down ? "Press" : "Release", text); },
                              .releases = true,
                              .window_shown = [&](const std::string& title) { return x_window_shown(mutter.x_display(), mutter.xauthority(), title); },
                              .settle = &PortalSession::settle});
  probe->terminate();
  EXPECT_EQ(probe->wait(20s), 0) << probe->output();
}

TEST_F(GnomeSession, EveryHotkeyFiresAndPauseHoldsThemAll) {
  ASSERT_TRUE(mutter.up()) << mutter.output();
  ASSERT_TRUE(portal.up()) << portal.output();
  Child target({VELMORA_BINARY_DIR "/tests/e2e/text_target"}, {{"GDK_BACKEND", "wayland"}, {"WAYLAND_DISPLAY", mutter.wayland()}});
  ASSERT_TRUE(wait_until([&] { return target.output().find("READY") != std::string::npos; }, 10s));
  auto probe = start_probe(gnome_env());
  wait_for_overlay_page(*probe);
  // GNOME runs a shortcut's command at each press; the command is looked up by its name.
  // (The list is read until it names the hotkey: the program's settings reach the file a moment
  // after the program has answered.)
  // While the page captures a hotkey the program takes its shortcuts away; the commands they
  // ran then do nothing.
  std::map<std::string, std::string> commands;
  const auto press = [&](const std::string& text, bool) {
    std::string& command = commands[text];
    const bool found = !command.empty() || wait_until([&] { return !(command = shortcut_of(text)[2]).empty(); }, 10s);
    ASSERT_TRUE(found) << "no shortcut for " << text << "\n" << probe->output();
    EXPECT_EQ(run_shell(command + " >/dev/null 2>&1").first, 0) << command;
  };
  // The command answers once the program has handled the call.
  every_hotkey_fires(*probe, {.key = press,
                              .releases = false,
                              .window_shown = [&](const std::string& title) { return x_window_shown(mutter.x_display(), mutter.xauthority(), title); },
                              .settle = [] {}});
  probe->terminate();
  EXPECT_EQ(probe->wait(20s), 0) << probe->output();
}

TEST_F(KdeSession, EveryHotkeyFiresAndPauseHoldsThemAll) {
  ASSERT_TRUE(mutter.up()) << mutter.output();
  ASSERT_TRUE(mock_up) << mock.output();
  ASSERT_TRUE(portal.up()) << portal.output();
  ASSERT_TRUE(service_up) << service.output() << kwin_name.output();
  backend("Ignore", "true");
  Child target({VELMORA_BINARY_DIR "/tests/e2e/text_target"}, {{"GDK_BACKEND", "wayland"}, {"WAYLAND_DISPLAY", mutter.wayland()}});
  ASSERT_TRUE(wait_until([&] { return target.output().find("READY") != std::string::npos; }, 10s));
  auto probe = start_probe(wayland_env());
  wait_for_overlay_page(*probe);
  every_hotkey_fires(*probe, {.key = [](const std::string& text, bool down) { accel(down ? "Press" : "Release", "dev.brannock.mirel " + text); },
                              .releases = true,
                              .window_shown = [&](const std::string& title) { return x_window_shown(mutter.x_display(), mutter.xauthority(), title); },
                              .settle = &PortalSession::settle});
  probe->terminate();
  EXPECT_EQ(probe->wait(20s), 0) << probe->output();
}

// The keys reach sway through its X11 back end; the bindsym lines the program logs, written into
// sway's configuration file and loaded with swaymsg reload as a user installs them, call the
// program's hotkey methods. (Pausing is the methods' own, shown on mutter; sway runs each line
// as a process of its own, so nothing here could tell when keys sent while paused had all been
// handled.)
TEST_F(SwaySession, EveryHotkeyFires) {
  ASSERT_TRUE(sway.up()) << sway.output();
  ASSERT_TRUE(portal.up()) << portal.output();
  Child target({VELMORA_BINARY_DIR "/tests/e2e/text_target"}, {{"GDK_BACKEND", "wayland"}, {"WAYLAND_DISPLAY", sway.wayland()}});
  ASSERT_TRUE(wait_until([&] { return target.output().find("READY") != std::string::npos; }, 10s));
  auto probe = start_probe({{"WAYLAND_DISPLAY", sway.wayland()}, {"DISPLAY", sway.x_display()}});
  wait_for_overlay_page(*probe);
  ASSERT_TRUE(send_and_wait(*probe, "apply toggleKey=Ctrl+Alt+Shift+F9", "APPLIED")) << probe->output();
  const std::string out = probe->output();
  const std::regex line(R"(\[INFO\] hotkey [^:]+: (bindsym [^\n]+))");
  std::set<std::string> lines;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it) lines.insert((*it)[1].str());
  ASSERT_EQ(lines.size(), 8u) << out;
  sway.add_to_config({lines.begin(), lines.end()});
  const std::map<std::string, std::vector<std::string>> keys = {
      {"Ctrl+Alt+Space", {"Control_L", "Alt_L", "space"}},
      {"Ctrl+Alt+Shift+F9", {"Control_L", "Alt_L", "Shift_L", "F9"}},
      {"Ctrl+Alt+Enter", {"Control_L", "Alt_L", "Return"}},
      {"Ctrl+Shift+KeyP", {"Control_L", "Shift_L", "p"}}};
  // Each hotkey holds the keys it put down; a key another held hotkey shares stays down.
  std::map<std::string, int> down_count;
  std::map<std::string, std::unique_ptr<HeldKeys>> held;
  const auto key = [&](const std::string& text, bool down) {
    if (!down) {
      for (const auto& k : keys.at(text)) --down_count[k];
      held.erase(text);
      return;
    }
    std::vector<std::string> fresh;
    for (const auto& k : keys.at(text))
      if (down_count[k]++ == 0) fresh.push_back(k);
    held[text] = std::make_unique<HeldKeys>(fresh);
  };
  every_hotkey_fires(*probe, {.key = key,
                              .releases = true,
                              .window_shown = [&](const std::string& title) { return x_window_shown(sway.x_display(), "", title); },
                              .settle = {}});
  probe->terminate();
  EXPECT_EQ(probe->wait(20s), 0) << probe->output();
}

}  // namespace
}  // namespace velmora::e2e
