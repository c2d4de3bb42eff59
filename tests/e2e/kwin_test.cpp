// KDE Plasma's compositor, headless: the program's hotkeys held by the real KWin and pressed
// through its fake input as a user presses them, the shortcuts the user changes in the
// desktop's settings, and the focused application as KWin knows it.
#include <linux/input-event-codes.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "shell/devices/foreground_window.hpp"
#include "shell/devices/linux/kwin_foreground.hpp"
#include "shell/devices/routes.hpp"
#include "tests/e2e/harness.hpp"
#include "tests/e2e/kwin.hpp"
#include "tests/e2e/overlay_page.hpp"

namespace velmora::e2e {
namespace {

using namespace std::chrono_literals;

const std::string kSentence = "Hello from the test model.";
const std::vector<int> kHold = {KEY_LEFTCTRL, KEY_LEFTALT, KEY_SPACE};

std::string accel(const std::string& method, const std::string& args) {
  auto [rc, out] = run_shell("gdbus call --session --dest org.kde.kglobalaccel --object-path /kglobalaccel --method "
                             "org.kde.KGlobalAccel." + method + " " + args + " 2>&1");
  EXPECT_EQ(rc, 0) << method << ": " << out;
  return out;
}

// The keys KDE's service holds for one of the program's actions, as gdbus prints them.
std::string shortcut_keys(const std::string& action) {
  return accel("shortcut", "\"['dev.brannock.mirel', '" + action + "', 'Velmora', 'Velmora " + action + "']\"");
}

class KwinSession : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(wait_for_no_instance());
    auto [rc, out] = prepare_dictation(data_dir(), kSentence);
    ASSERT_EQ(rc, 0) << out;
  }
  std::filesystem::path data_dir() const { return home.path() / "data" / "dev.brannock.mirel"; }
  std::map<std::string, std::string> kde_env(const Kwin& on) const {
    return program_env(home.path(),
                       {{"WAYLAND_DISPLAY", on.wayland()}, {"DISPLAY", on.x_display()}, {"XDG_CURRENT_DESKTOP", "KDE"}});
  }
  std::unique_ptr<Child> start_probe(const Kwin& on) const {
    auto probe = std::make_unique<Child>(std::vector<std::string>{VELMORA_BINARY_DIR "/tests/e2e/hotkeys_probe"}, kde_env(on));
    EXPECT_TRUE(wait_until(&tray_menu_up, 30s)) << probe->output();
    wait_for_overlay_page(*probe);
    return probe;
  }
  static bool said(Child& probe, const std::string& text, std::size_t from = 0) {
    return probe.output().find(text, from) != std::string::npos;
  }
  // A native Wayland window on `on`, which KWin gives the keyboard.
  static std::unique_ptr<Child> native_target(const Kwin& on) {
    auto target = std::make_unique<Child>(std::vector<std::string>{VELMORA_BINARY_DIR "/tests/e2e/text_target"},
                                          std::map<std::string, std::string>{{"GDK_BACKEND", "wayland"},
                                                                             {"WAYLAND_DISPLAY", on.wayland()}});
    EXPECT_TRUE(wait_until([&] { return target->output().find("READY") != std::string::npos; }, 10s)) << target->output();
    return target;
  }
  test_support::TempFolder home{"velmora-e2e"};
};

// The desktop's own portal: xdg-desktop-portal with Plasma's back end, both on KWin.
class KwinPortalSession : public KwinSession {
 protected:
  Kwin kwin;
  Child backend{{"/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde"},
                {{"WAYLAND_DISPLAY", kwin.wayland()}, {"QT_QPA_PLATFORM", "wayland"}, {"XDG_CURRENT_DESKTOP", "KDE"}}};
  bool backend_up = wait_until([] { return bus_name_owned("org.freedesktop.impl.portal.desktop.kde"); }, 20s);
  // Plasma's back end for the shortcuts only: the dictations here would end at the paste in its
  // remote-control consent dialog, which no test can answer.
  test_support::TempFolder portals{"velmora-portals"};
  bool portals_written = [this] {
    std::ofstream(portals.path() / "kde.portal") << "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.kde\n"
                                                    "Interfaces=org.freedesktop.impl.portal.GlobalShortcuts\nUseIn=KDE\n";
    return true;
  }();
  Child portal{{"/usr/libexec/xdg-desktop-portal", "--replace"},
               {{"XDG_CURRENT_DESKTOP", "KDE"}, {"XDG_DESKTOP_PORTAL_DIR", portals.path().string()}}};
  bool portal_up = wait_until([] {
    return run_shell("gdbus introspect --session --dest org.freedesktop.portal.Desktop "
                     "--object-path /org/freedesktop/portal/desktop >/dev/null 2>&1").first == 0;
  }, 20s);
};

TEST_F(KwinPortalSession, TheDesktopsShortcutsHoldToggleFlipAndOpenFeedback) {
  ASSERT_TRUE(kwin.up()) << kwin.output();
  ASSERT_TRUE(backend_up) << backend.output();
  ASSERT_TRUE(portal_up) << portal.output();
  auto target = native_target(kwin);
  auto probe = start_probe(kwin);
  ASSERT_TRUE(send_and_wait(*probe, "apply toggleKey=Ctrl+Alt+KeyT", "APPLIED")) << probe->output();
  const std::string out = probe->output();
  EXPECT_NE(out.find("[INFO] session: Wayland (KDE); windows through Xwayland; hotkeys through "), std::string::npos) << out;
  // Plasma 5.27's back end binds nothing for a program outside a sandbox behind portal 1.16,
  // which gives such a program no application id (now and then it refuses the session
  // outright): either way KDE's own service takes the hotkeys.
  EXPECT_NE(out.find("hotkeys through KDE's global shortcuts\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("CRITICAL"), std::string::npos) << out;
  // All four are bound to their keys in the desktop, as Qt key codes.
  EXPECT_EQ(shortcut_keys("Ctrl+Alt+Space"), "([201326624],)\n") << out;
  EXPECT_EQ(shortcut_keys("Ctrl+Alt+KeyT"), "([201326676],)\n") << out;
  EXPECT_EQ(shortcut_keys("Ctrl+Alt+Enter"), "([218103812],)\n") << out;
  EXPECT_EQ(shortcut_keys("Ctrl+Shift+KeyP"), "([100663376],)\n") << out;

  // Held down: listening; let go: working, and the dictation ends.
  const std::size_t held_from = probe->output().size();
  kwin.keys_down(kHold);
  ASSERT_TRUE(wait_until([&] { return said(*probe, "hotkey Hold down"); }, 5s)) << probe->output();
  EXPECT_TRUE(wait_until([&] { return said(*probe, "event overlay: {\"state\":\"listening\""); }, 5s)) << probe->output();
  EXPECT_TRUE(wait_while_speaking(*probe, held_from)) << probe->output();  // the keys held down
  EXPECT_EQ(occurrences(probe->output(), "hotkey Hold down"), 1u) << probe->output();
  EXPECT_FALSE(said(*probe, "event overlay: {\"state\":\"working\"}")) << probe->output();
  kwin.keys_up({KEY_SPACE, KEY_LEFTALT, KEY_LEFTCTRL});
  EXPECT_TRUE(wait_until([&] { return said(*probe, "hotkey Hold up"); }, 5s)) << probe->output();
  EXPECT_TRUE(wait_until([&] { return said(*probe, "event overlay: {\"state\":\"working\"}", held_from); }, 5s)) << probe->output();
  ASSERT_TRUE(wait_until([&] { return said(*probe, "event overlay: {\"state\":\"hidden\"}", held_from); }, 60s)) << probe->output();

  // The toggle hotkey: a press starts, the next press stops; the flip hotkey in between turns
  // the Enter choice.
  std::size_t from = probe->output().size();
  kwin.press({KEY_LEFTCTRL, KEY_LEFTALT, KEY_T});
  ASSERT_TRUE(wait_until([&] { return said(*probe, "hotkey Toggle down", from); }, 5s)) << probe->output();
  ASSERT_TRUE(wait_until([&] { return said(*probe, "event overlay: {\"state\":\"listening\"", from); }, 5s)) << probe->output();
  EXPECT_TRUE(wait_while_speaking(*probe, from)) << probe->output();
  EXPECT_EQ(flipped_event(probe->output(), from, true), std::string::npos) << probe->output();
  kwin.press({KEY_LEFTCTRL, KEY_LEFTALT, KEY_ENTER});
  EXPECT_TRUE(wait_until([&] { return flipped_event(probe->output(), from, true) != std::string::npos; }, 5s))
      << probe->output();
  EXPECT_FALSE(said(*probe, "event overlay: {\"state\":\"working\"}", from)) << probe->output();
  kwin.press({KEY_LEFTCTRL, KEY_LEFTALT, KEY_T});
  EXPECT_TRUE(wait_until([&] { return said(*probe, "event overlay: {\"state\":\"working\"}", from); }, 5s)) << probe->output();
  ASSERT_TRUE(wait_until([&] { return said(*probe, "event overlay: {\"state\":\"hidden\"}", from); }, 60s)) << probe->output();

  // Nothing fires while the page captures a hotkey.
  ASSERT_TRUE(send_and_wait(*probe, "pause", "PAUSED")) << probe->output();
  from = probe->output().size();
  kwin.press(kHold);
  kwin.press({KEY_LEFTCTRL, KEY_LEFTALT, KEY_T});
  kwin.press({KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_P});
  ASSERT_TRUE(send_and_wait(*probe, "resume", "RESUMED")) << probe->output();
  EXPECT_FALSE(said(*probe, "hotkey ", from)) << probe->output();
  EXPECT_FALSE(said(*probe, "event overlay: {\"state\":\"listening\"", from)) << probe->output();

  // The feedback hotkey opens the feedback window.
  kwin.press({KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_P});
  EXPECT_TRUE(wait_until([&] {
    const std::string x = "xwininfo -display '" + kwin.x_display() + "' ";
    return run_shell("for w in $(" + x + "-root -tree | grep -F '\"Velmora \u2013 feedback\"' | awk '{print $1}'); do " + x +
                     "-id $w; done 2>&1 | grep -q IsViewable").first == 0;
  }, 20s)) << probe->output();
  probe->terminate();
  EXPECT_EQ(probe->wait(20s), 0) << probe->output();
}

// A shortcut that the user gives other keys in the desktop's settings keeps them: the program
// runs on them at once, and its next start leaves them as they are.
TEST_F(KwinPortalSession, KeysTheUserChangedInTheDesktopsSettingsStay) {
  ASSERT_TRUE(kwin.up()) << kwin.output();
  ASSERT_TRUE(backend_up) << backend.output();
  ASSERT_TRUE(portal_up) << portal.output();
  auto target = native_target(kwin);
  auto probe = start_probe(kwin);
  EXPECT_EQ(shortcut_keys("Ctrl+Alt+Space"), "([201326624],)\n") << probe->output();
  // What System Settings does with the keys Meta+Alt+J.
  const std::string ids = "\"['dev.brannock.mirel', 'Ctrl+Alt+Space', 'Velmora', 'Velmora Ctrl+Alt+Space']\"";
  accel("setForeignShortcut", ids + " \"[402653258]\"");
  EXPECT_EQ(shortcut_keys("Ctrl+Alt+Space"), "([402653258],)\n");
  const std::vector<int> changed = {KEY_LEFTMETA, KEY_LEFTALT, KEY_J};
  const auto hold_with = [&](const std::vector<int>& keys) {
    const std::size_t from = probe->output().size();
    kwin.keys_down(keys);
    EXPECT_TRUE(wait_until([&] { return said(*probe, "hotkey Hold down", from); }, 5s)) << probe->output();
    kwin.keys_up(std::vector<int>(keys.rbegin(), keys.rend()));
    EXPECT_TRUE(wait_until([&] { return said(*probe, "hotkey Hold up", from); }, 5s)) << probe->output();
    EXPECT_TRUE(wait_until([&] { return said(*probe, "event overlay: {\"state\":\"hidden\"}", from); }, 60s)) << probe->output();
  };
  hold_with(changed);
  probe->terminate();
  ASSERT_EQ(probe->wait(20s), 0) << probe->output();

  probe = start_probe(kwin);
  EXPECT_EQ(shortcut_keys("Ctrl+Alt+Space"), "([402653258],)\n") << probe->output();
  EXPECT_TRUE(said(*probe, "[INFO] hotkey Ctrl+Alt+Space: the desktop binds it to Meta+Alt+J\n")) << probe->output();
  // The program's own keys no longer start anything; the user's do.
  const std::size_t from = probe->output().size();
  kwin.press(kHold);
  hold_with(changed);
  EXPECT_EQ(occurrences(probe->output().substr(from), "hotkey Hold down"), 1u) << probe->output();
  probe->terminate();
  EXPECT_EQ(probe->wait(20s), 0) << probe->output();
}

// The focused application: KWin's own active window, a native Wayland window as well as an
// Xwayland one; where KWin gives none, the active X11 window.
class KwinForeground : public ::testing::Test {
 protected:
  void SetUp() override { devices::use_routes({.foreground = devices::ForegroundRoute::kwin}); }
  void TearDown() override { devices::use_routes({}); }
  static std::filesystem::path target_binary() {
    return std::filesystem::canonical(VELMORA_BINARY_DIR "/tests/e2e/text_target");
  }
};

TEST_F(KwinForeground, KwinsActiveWindowNativeOrXwayland) {
  Kwin kwin;
  ASSERT_TRUE(kwin.up()) << kwin.output();
  // Nothing is focused yet.
  EXPECT_EQ(devices::kwin_active_pid(), std::nullopt);
  // The test's own X server has no window of the target's.
  {
    Child native({VELMORA_BINARY_DIR "/tests/e2e/text_target"}, {{"GDK_BACKEND", "wayland"}, {"WAYLAND_DISPLAY", kwin.wayland()}});
    ASSERT_TRUE(wait_until([&] { return native.output().find("READY") != std::string::npos; }, 10s)) << native.output();
    std::optional<std::filesystem::path> found;
    EXPECT_TRUE(wait_until([&] { return (found = devices::foreground_executable()) == target_binary(); }, 10s))
        << (found ? found->string() : "none");
    EXPECT_EQ(devices::kwin_active_pid(), native.pid());
  }
  Child x11({VELMORA_BINARY_DIR "/tests/e2e/text_target"}, {{"GDK_BACKEND", "x11"}, {"DISPLAY", kwin.x_display()}});
  ASSERT_TRUE(wait_until([&] { return x11.output().find("READY") != std::string::npos; }, 10s)) << x11.output();
  EXPECT_TRUE(wait_until([&] { return devices::kwin_active_pid() == x11.pid(); }, 10s));
  EXPECT_EQ(devices::foreground_executable(), target_binary());
}

TEST_F(KwinForeground, WithoutKwinTheActiveX11Window) {
  // The test session's own X server, its window manager and no KWin on the bus.
  ASSERT_FALSE(bus_name_owned("org.kde.KWin"));
  Child x11({VELMORA_BINARY_DIR "/tests/e2e/text_target"}, {});
  ASSERT_TRUE(wait_until([&] { return x11.output().find("READY") != std::string::npos; }, 10s)) << x11.output();
  EXPECT_EQ(devices::kwin_active_pid(), std::nullopt);
  std::optional<std::filesystem::path> found;
  EXPECT_TRUE(wait_until([&] { return (found = devices::foreground_executable()) == target_binary(); }, 10s))
      << (found ? found->string() : "none");
}

// A KWin that takes the script and never reports: the query gives up on its own.
TEST_F(KwinForeground, AKwinThatNeverAnswersGivesTheActiveX11Window) {
  Child silent({"/usr/bin/python3", "-m", "dbusmock", "--session", "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting"}, {});
  ASSERT_TRUE(wait_until([] { return bus_name_owned("org.kde.KWin"); }, 20s)) << silent.output();
  const std::string mock = "gdbus call --session --dest org.kde.KWin --object-path /Scripting --method org.freedesktop.DBus.Mock.";
  for (const std::string& call : {mock + "AddMethod org.kde.kwin.Scripting loadScript ss i 'ret = 0'",
                                  mock + "AddMethod org.kde.kwin.Scripting unloadScript s b 'ret = True'",
                                  mock + "AddObject /0 org.kde.kwin.Script '{}' \"[('run', '', '', '')]\""}) {
    auto [rc, out] = run_shell(call + " 2>&1");
    ASSERT_EQ(rc, 0) << call << ": " << out;
  }
  Child x11({VELMORA_BINARY_DIR "/tests/e2e/text_target"}, {});
  ASSERT_TRUE(wait_until([&] { return x11.output().find("READY") != std::string::npos; }, 10s)) << x11.output();
  EXPECT_EQ(devices::kwin_active_pid(), std::nullopt);
  std::optional<std::filesystem::path> found;
  EXPECT_TRUE(wait_until([&] { return (found = devices::foreground_executable()) == target_binary(); }, 10s))
      << (found ? found->string() : "none");
  // KWin was asked to load and run the script, and to unload it after.
  EXPECT_NE(run_shell(mock + "GetMethodCalls loadScript 2>&1").second.find("velmora-kwin-"), std::string::npos);
  EXPECT_NE(run_shell("gdbus call --session --dest org.kde.KWin --object-path /0 --method "
                      "org.freedesktop.DBus.Mock.GetMethodCalls run 2>&1").second,
            "([],)\n");
  EXPECT_TRUE(wait_until([&] { return run_shell(mock + "GetMethodCalls unloadScript 2>&1").second.find("velmora-active-window") != std::string::npos; }, 5s));
}

// Any peer on the bus can call the query's connection: only KWin's report counts.
TEST_F(KwinForeground, OnlyKwinsAnswerCounts) {
  const pid_t active = ::getpid(), claimed = ::getppid();
  Child kwin({"/usr/bin/python3", "-m", "dbusmock", "--session", "-t",
              VELMORA_SOURCE_DIR "/tests/e2e/kwin_scripting/scripting.py", "-p",
              "{\"pid\": " + std::to_string(active) + ", \"first\": " + std::to_string(claimed) + "}"},
             {});
  ASSERT_TRUE(wait_until([] { return bus_name_owned("org.kde.KWin"); }, 20s)) << kwin.output();
  EXPECT_EQ(devices::kwin_active_pid(10s), active) << kwin.output();
}

}  // namespace
}  // namespace velmora::e2e
