// The session kind from what a session offers, and the texts the desktops are given.
#include <fstream>

#include <gtest/gtest.h>

#include "core/common/testing/files.hpp"
#include "shell/linux/bound_hotkeys.hpp"
#include "shell/linux/desktop_entry.hpp"
#include "shell/linux/gnome_shortcuts.hpp"
#include "shell/linux/hotkey_actions.hpp"
#include "shell/linux/session.hpp"

namespace velmora::shell {
namespace {

// What the headless compositors here advertise (trimmed to the interfaces that tell them apart).
const std::vector<std::string> kMutter = {"wl_compositor", "xdg_wm_base", "gtk_shell1", "zwp_text_input_v3"};
// Has the layer-shell interface that sway has too, so that interface alone cannot mean wlroots.
const std::vector<std::string> kKwin = {"wl_compositor", "xdg_wm_base", "zwlr_layer_shell_v1",
                                        "org_kde_kwin_fake_input", "org_kde_plasma_shell",
                                        "zwlr_data_control_manager_v1"};
// Has two org_kde_ interfaces, so that prefix alone cannot mean KDE.
const std::vector<std::string> kSway = {"wl_compositor", "xdg_wm_base", "zwlr_layer_shell_v1",
                                        "org_kde_kwin_server_decoration_manager", "org_kde_kwin_idle",
                                        "zwlr_data_control_manager_v1", "zwp_virtual_keyboard_manager_v1"};
// Has none of the interfaces that mark the other desktops, which leaves the general Wayland kind.
const std::vector<std::string> kWeston = {"wl_compositor", "xdg_wm_base", "weston_desktop_shell"};

// Checks that either source is enough: an interface list marks a desktop without any bus name, and
// a bus name marks it when the list shows just wl_compositor.
TEST(Session, KindFromWhatTheSessionOffers) {
  struct Case {
    const char* what;
    // In order: whether a Wayland compositor answers, its interfaces, the names held on the
    // session bus, and whether an X server is there.
    SessionOffers offers;
    SessionKind kind;
    bool xwayland;
  };
  // In the first row an X server is there but xwayland is expected false: without a compositor it
  // is the session's own server and not Xwayland.
  const Case cases[] = {
      {"no compositor", {false, {}, {}, true}, SessionKind::x11, false},
      {"mutter", {true, kMutter, {"org.gnome.Mutter.DisplayConfig"}, true}, SessionKind::gnome, true},
      {"gnome-shell without gtk_shell1 seen", {true, {"wl_compositor"}, {"org.gnome.Shell"}, true}, SessionKind::gnome, true},
      {"kwin (it has layer-shell too)", {true, kKwin, {}, true}, SessionKind::kde, true},
      {"kwin named on the bus", {true, {"wl_compositor"}, {"org.kde.KWin"}, false}, SessionKind::kde, false},
      {"sway (it has some KDE protocols too)", {true, kSway, {}, true}, SessionKind::wlroots, true},
      {"sway without Xwayland", {true, kSway, {}, false}, SessionKind::wlroots, false},
      {"weston", {true, kWeston, {}, true}, SessionKind::wayland, true},
      // A desktop variable alone decides nothing; only a name the desktop itself holds does.
      {"other names on the bus", {true, kWeston, {"org.gnome.keyring", "org.kde.StatusNotifierWatcher"}, true},
       SessionKind::wayland, true},
  };
  for (const auto& c : cases) {
    const Session session = classify_session(c.offers);
    EXPECT_EQ(session.kind, c.kind) << c.what;
    EXPECT_EQ(session.xwayland, c.xwayland) << c.what;
    // Each kind except x11 counts as Wayland, including the plain wayland kind.
    EXPECT_EQ(session.wayland(), c.kind != SessionKind::x11) << c.what;
  }
  EXPECT_EQ(session_name(classify_session({true, kMutter, {}, true})), "Wayland (GNOME)");
  EXPECT_EQ(session_name(classify_session({true, kSway, {}, true})), "Wayland (wlroots)");
  // A session that offers nothing at all falls back to X11.
  EXPECT_EQ(session_name(classify_session({})), "X11");
}

// Runs the same interface lists through classify_session and then device_routes_for, so a wrong
// kind shows up here as wrong routes.
TEST(Session, DevicesTakeTheWaysTheSessionOffers) {
  using namespace devices;
  struct Case {
    const char* what;
    SessionOffers offers;
    DeviceRoutes routes;
  };
  // Fields left out of a row take the defaults of DeviceRoutes, and the X11 row expects nothing
  // but defaults. The data_control clipboard goes with the two lists that have
  // zwlr_data_control_manager_v1, and virtual_keyboard with sway, whose list alone has that
  // protocol.
  const Case cases[] = {
      {"X11", {false, {}, {}, true}, {}},
      // GNOME has neither protocol: mutter bridges the X11 clipboard and keeps a copy of it,
      // the portal types.
      {"mutter",
       {true, kMutter, {}, true},
       {ClipboardRoute::toolkit, KeyboardRoute::remote_desktop, ForegroundRoute::x11, ScreenRoute::portal, true,
        TypingConsent::dictation_start, true}},
      {"kwin",
       {true, kKwin, {}, true},
       {ClipboardRoute::data_control, KeyboardRoute::remote_desktop, ForegroundRoute::kwin, ScreenRoute::portal, false,
        TypingConsent::first_paste}},
      {"sway",
       {true, kSway, {}, true},
       {ClipboardRoute::data_control, KeyboardRoute::virtual_keyboard, ForegroundRoute::sway, ScreenRoute::portal}},
      {"weston",
       {true, kWeston, {}, true},
       {ClipboardRoute::toolkit, KeyboardRoute::remote_desktop, ForegroundRoute::x11, ScreenRoute::portal, true}},
  };
  // Compares the whole structure, so a field added to DeviceRoutes and to its comparison is
  // checked in each row as well.
  for (const auto& c : cases) EXPECT_EQ(device_routes_for(classify_session(c.offers)), c.routes) << c.what;
}

TEST(Session, HotkeyTextsRoundTrip) {
  // These texts already have their modifiers in the written order, so parsing and writing them
  // must give back the same text.
  for (const char* text : {"Ctrl+Alt+Space", "Ctrl+Shift+KeyP", "Alt+Shift+Super+F9", "Ctrl+Digit1", "Super+Enter"}) {
    auto parsed = parse_hotkey_text(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(hotkey_text(parsed.value()), text);
  }
  // Modifiers in the page's order whatever the order they came in.
  EXPECT_EQ(hotkey_text(parse_hotkey_text("Shift+Alt+Ctrl+KeyA").value()), "Ctrl+Alt+Shift+KeyA");
}

TEST(Session, TextsTheDesktopsAreGiven) {
  // The four flags are Ctrl, Alt, Shift and Super, in that order, followed by the key's name.
  KeyTrigger trigger{true, true, false, false, "space"};
  EXPECT_EQ(gnome_accelerator(trigger), "<Control><Alt>space");
  EXPECT_EQ(gnome_accelerator({false, true, true, true, "F9"}), "<Alt><Shift><Super>F9");
  const auto hold = parse_hotkey_text("Ctrl+Alt+Space").value();
  // The pieces are the bus name, the object path, the method and the hotkey. The hotkey goes last
  // in its page form, Ctrl+Alt+Space, as the method's argument, so the receiver can tell which one
  // was pressed.
  const std::string down = hotkey_action_command("dev.brannock.mirel", "/dev/brannock/mirel", kHotkeyPressMethod, hold);
  EXPECT_EQ(down,
            "gdbus call --session --dest dev.brannock.mirel --object-path /dev/brannock/mirel "
            "--method dev.brannock.mirel.Hotkeys.Press Ctrl+Alt+Space");
  // One hotkey needs two bindings, since press and release run different commands.
  const auto lines = sway_bindings({true, true, false, true, "space"}, "DOWN", "UP");
  ASSERT_EQ(lines.size(), 2u);
  // Without --no-repeat, holding the keys would run the press command again and again. Super is
  // written as Mod4 and comes first here, unlike in the page's texts.
  EXPECT_EQ(lines[0], "bindsym --no-repeat Mod4+Ctrl+Alt+space exec 'DOWN'");
  // --release runs the second command when the keys are let go.
  EXPECT_EQ(lines[1], "bindsym --release Mod4+Ctrl+Alt+space exec 'UP'");
}

TEST(Session, DesktopEntryNamedAfterTheIdentifier) {
  test_support::TempFolder home{"velmora-entry"};
  // The first folder is where the entry is written; the list holds the places searched for an
  // installed one.
  DesktopEntryPlaces places{home.path() / "data", {home.path() / "usr-local", home.path() / "usr"}};
  // The length of 24 is given because the header contains zero bytes. A PNG states its width and
  // height after IHDR: 0x80 is 128, which fits the 128x128 folder the icon is expected in.
  const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x80\0\0\0\x80", 24) + "rest";
  auto written = write_desktop_entry(places, "Velmora", "dev.brannock.mirel", "/opt/build/velmora", png);
  ASSERT_TRUE(written) << written.error();
  // The file is named after the identifier, not after the program's display name.
  EXPECT_EQ(written.value(), home.path() / "data" / "applications" / "dev.brannock.mirel.desktop");
  std::ifstream in(written.value());
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  // The whole text is compared, so an added or reordered line fails too. The program's path is in
  // quotes, which keeps a path with spaces in one piece.
  EXPECT_EQ(text,
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Velmora\nIcon=dev.brannock.mirel\n"
            "Exec=\"/opt/build/velmora\"\nTerminal=false\nStartupWMClass=Velmora\n");
  std::ifstream icon(home.path() / "data" / "icons" / "hicolor" / "128x128" / "apps" / "dev.brannock.mirel.png");
  // The stream iterators copy raw bytes, white space and zero bytes included, so this checks the
  // icon unchanged.
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(icon)), {}), png);

  // An installed entry is the desktop's: nothing of ours is written beside it.
  test_support::TempFolder other{"velmora-entry"};
  DesktopEntryPlaces installed{other.path() / "data", {other.path() / "usr"}};
  std::filesystem::create_directories(other.path() / "usr" / "applications");
  // The temporary stream closes at the end of this statement, so the entry is on disk before the
  // next call looks for it.
  std::ofstream(other.path() / "usr" / "applications" / "dev.brannock.mirel.desktop") << "[Desktop Entry]\n";
  auto none = write_desktop_entry(installed, "Velmora", "dev.brannock.mirel", "/opt/build/velmora", png);
  ASSERT_TRUE(none);
  // Success with an empty path means that there was nothing to write, as opposed to an error.
  EXPECT_TRUE(none.value().empty());
  // Not even the folder for the entry may be created in this case.
  EXPECT_FALSE(std::filesystem::exists(other.path() / "data" / "applications"));
}

}  // namespace
}  // namespace velmora::shell
