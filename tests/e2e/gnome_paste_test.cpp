// The text typed into the windows of a GNOME Wayland session on headless mutter: a native
// Wayland window gets Ctrl+V through the RemoteDesktop portal (the real xdg-desktop-portal with
// a desktop back end of ours, which has mutter's own remote desktop type the keys), an Xwayland
// window through XTest without asking the user. The clipboard stays the toolkit's X11 one,
// which mutter bridges to the Wayland windows. The recording bar meanwhile stays above the
// window and leaves it the keyboard.
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "tests/e2e/gnome.hpp"
#include "tests/e2e/harness.hpp"
#include "tests/e2e/overlay_page.hpp"

namespace velmora::e2e {
namespace {

using namespace std::chrono_literals;

const std::string kSentence = "Hello from the test model.";
const std::string kCopied = "what the user had copied";
// What GNOME's custom shortcut for the hold hotkey runs at each press.
const std::string kHotkeyPress =
    "gdbus call --session --dest dev.brannock.mirel --object-path /dev/brannock/mirel --method "
    "dev.brannock.mirel.Hotkeys.Press Ctrl+Alt+Space 2>&1";
// The tap of Control that readies mutter's keyboard when the session opens, then Ctrl+V.
const std::string kCtrlV = "(['0xffe3+', '0xffe3-', '0xffe3+', '0x76+', '0x76-', '0xffe3-'],)\n";

// A mock's method on the bus, as text.
std::string call(const std::string& name, const std::string& interface, const std::string& method,
                 const std::string& args = "") {
  auto [rc, out] = run_shell("gdbus call --session --dest " + name + " --object-path /org/freedesktop/portal/desktop --method " +
                             interface + "." + method + " " + args + " 2>&1");
  EXPECT_EQ(rc, 0) << method << ": " << out;
  return out;
}

bool answers(const std::string& name) {
  return run_shell("gdbus introspect --session --dest " + name + " --object-path /org/freedesktop/portal/desktop "
                   ">/dev/null 2>&1").first == 0;
}

// The program in a GNOME session on headless mutter, and the windows it types into.
class GnomeRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(wait_for_no_instance());
    auto [rc, out] = prepare_dictation(data_dir(), kSentence);
    ASSERT_EQ(rc, 0) << out;
    ASSERT_TRUE(mutter.up()) << mutter.output();
  }
  std::filesystem::path data_dir() const { return home.path() / "data" / "dev.brannock.mirel"; }

  std::unique_ptr<Child> open_window(bool native) {
    std::map<std::string, std::string> env{{"WAYLAND_DISPLAY", mutter.wayland()}};
    if (native) {
      env["GDK_BACKEND"] = "wayland";
    } else {
      env.insert({{"GDK_BACKEND", "x11"}, {"DISPLAY", mutter.x_display()}, {"XAUTHORITY", mutter.xauthority()}});
    }
    auto window = std::make_unique<Child>(std::vector<std::string>{VELMORA_BINARY_DIR "/tests/e2e/text_target"}, env);
    EXPECT_TRUE(wait_until([&] { return window->output().find("READY") != std::string::npos; }, 30s)) << window->output();
    return window;
  }
  // The window the user dictates into, native Wayland or through Xwayland, with what the user
  // copied last on the clipboard. A Wayland window may set the clipboard only after the user's
  // input, which nobody gives here, so an Xwayland window holds the copy for a native one.
  std::unique_ptr<Child> start_target(bool native) {
    auto copied_in = open_window(false);
    copied_in->send("set " + kCopied);
    EXPECT_TRUE(wait_until([&] { return copied_in->output().find("SET") != std::string::npos; }, 20s)) << copied_in->output();
    if (!native) return copied_in;
    copy_holder = std::move(copied_in);
    return open_window(true);
  }

  // The program as GNOME starts it, its pages listening.
  std::unique_ptr<Child> start_program() {
    auto program = std::make_unique<Child>(
        std::vector<std::string>{VELMORA_BINARY_DIR "/tests/e2e/hotkeys_probe"},
        program_env(home.path(), {{"WAYLAND_DISPLAY", mutter.wayland()},
                                  {"DISPLAY", mutter.x_display()},
                                  {"XAUTHORITY", mutter.xauthority()},
                                  {"GSETTINGS_BACKEND", "keyfile"},
                                  {"XDG_CURRENT_DESKTOP", "GNOME"}}));
    EXPECT_TRUE(wait_until(&tray_menu_up, 30s)) << program->output();
    wait_for_overlay_page(*program);
    return program;
  }

  // One dictation as GNOME's custom shortcut holds it: a press starts it, the next one ends
  // it; `while_listening` runs while the user speaks. Gives the bar's final state.
  static std::string dictate(Child& program, const std::function<void()>& while_listening = {}) {
    const std::string listening = "event overlay: {\"state\":\"listening\"";
    const std::string done[] = {"event overlay: {\"state\":\"inserted\"", "event overlay: {\"state\":\"failed\""};
    const auto finished = [&] { return occurrences(program.output(), done[0]) + occurrences(program.output(), done[1]); };
    const std::size_t before = finished(), listened = occurrences(program.output(), listening);
    EXPECT_EQ(run_shell(kHotkeyPress).first, 0);
    EXPECT_TRUE(wait_until([&] { return occurrences(program.output(), listening) > listened; }, 20s)) << program.output();
    if (while_listening) while_listening();
    std::this_thread::sleep_for(1500ms);  // the user speaks
    EXPECT_EQ(run_shell(kHotkeyPress).first, 0);
    if (!wait_until([&] { return finished() > before; }, 60s)) return "";
    const std::string out = program.output();
    const auto at = std::max(out.rfind(done[0]) == std::string::npos ? 0 : out.rfind(done[0]),
                             out.rfind(done[1]) == std::string::npos ? 0 : out.rfind(done[1]));
    return out.substr(at, out.find('\n', at) - at);
  }
  // One dictation that must reach the target: its field then holds the sentence once more.
  static void dictate_into(Child& program, Child& target, std::string& field) {
    EXPECT_NE(dictate(program).find("\"state\":\"inserted\""), std::string::npos) << program.output();
    field += kSentence;
    EXPECT_TRUE(wait_until([&] { return target.output().find("TEXT " + field + "\n") != std::string::npos; }, 20s))
        << target.output() << program.output();
  }

  // mutter hands the X11 clipboard on to the Wayland windows once it has seen it change, so a
  // native window may still see the old content for a moment. `command` is "get" or "getimage".
  static void expect_clipboard(Child& reader, const std::string& command, const std::string& answer) {
    const std::string kind = command == "get" ? "CLIP" : "IMAGE";
    EXPECT_TRUE(wait_until([&] {
      const std::size_t answers = occurrences(reader.output(), kind);
      reader.send(command);
      if (!wait_until([&] { return occurrences(reader.output(), kind) > answers; }, 5s)) return false;
      return reader.output().ends_with(answer + "\n");
    }, 10s)) << answer << "\n" << reader.output();
  }
  static void expect_clipboard_back(Child& target) { expect_clipboard(target, "get", "CLIP " + kCopied); }
  static void copy_in(Child& window, const std::string& command) {
    const std::size_t set = occurrences(window.output(), "SET");
    window.send(command);
    EXPECT_TRUE(wait_until([&] { return occurrences(window.output(), "SET") > set; }, 20s)) << window.output();
  }
  // What the field showed after each change.
  static std::vector<std::string> texts(Child& target) {
    std::vector<std::string> lines;
    const std::string out = target.output();
    for (auto at = out.find("TEXT "); at != std::string::npos; at = out.find("TEXT ", at + 1))
      if (at == 0 || out[at - 1] == '\n') lines.push_back(out.substr(at + 5, out.find('\n', at) - at - 5));
    return lines;
  }

  test_support::TempFolder home{"velmora-e2e"};
  Mutter mutter;
  std::unique_ptr<Child> copy_holder;
};

// The real portal 1.16, with a GNOME-like back end of ours.
class GnomePaste : public GnomeRoad {
 protected:
  void SetUp() override {
    GnomeRoad::SetUp();
    ASSERT_TRUE(mock_up) << mock.output();
    ASSERT_TRUE(portal->up()) << portal->output();
  }
  // The desktop back end: what it was asked and sent, and its refusing mode.
  static std::string backend(const std::string& method, const std::string& args = "") {
    return call("org.freedesktop.impl.portal.Test", "org.freedesktop.impl.portal.RemoteDesktop", method, args);
  }
  Child mock{{"/usr/bin/python3", "-m", "dbusmock", "--session", "-t",
              VELMORA_SOURCE_DIR "/tests/e2e/remote_desktop_portal/remote_desktop.py"},
             {}};
  bool mock_up = wait_until([] { return answers("org.freedesktop.impl.portal.Test"); }, 20s);
  static std::unique_ptr<Portal> start_portal() {
    return std::make_unique<Portal>(VELMORA_SOURCE_DIR "/tests/e2e/remote_desktop_portal", "test");
  }
  std::unique_ptr<Portal> portal = start_portal();
};

TEST_F(GnomePaste, ANativeWaylandWindowGetsTheTextThroughTheRemoteDesktopPortal) {
  auto target = start_target(true);
  auto program = start_program();

  EXPECT_EQ(dictate(*program), "event overlay: {\"state\":\"inserted\",\"words\":5,\"enter\":false,\"corrected\":false,\"reason\":null}")
      << program->output();
  EXPECT_TRUE(wait_until([&] { return target->output().find("TEXT " + kSentence + "\n") != std::string::npos; }, 20s))
      << target->output() << program->output();
  // Ctrl+V and nothing else, as key symbols for the desktop to map to the user's layout.
  EXPECT_EQ(backend("Keys"), kCtrlV);
  expect_clipboard_back(*target);

  // Enter when the user asks for it, on the session the first paste opened.
  ASSERT_TRUE(click_tray_item("Press Enter after dictating")) << tray_menu_layout();
  EXPECT_NE(dictate(*program).find("\"state\":\"inserted\",\"words\":5,\"enter\":true"), std::string::npos)
      << program->output();
  EXPECT_TRUE(wait_until([&] { return target->output().find("TEXT " + kSentence + kSentence + "\n") != std::string::npos; }, 20s))
      << target->output();
  EXPECT_TRUE(wait_until([&] { return target->output().find("ENTER\n") != std::string::npos; }, 20s)) << target->output();
  EXPECT_EQ(backend("Keys"), "(['0xffe3+', '0xffe3-', '0xffe3+', '0x76+', '0x76-', '0xffe3-', '0xffe3+', '0x76+', "
                             "'0x76-', '0xffe3-', '0xff0d+', '0xff0d-'],)\n");
  EXPECT_EQ(backend("Starts"), "(uint32 1,)\n");
  expect_clipboard_back(*target);
  EXPECT_EQ(program->output().find("insert: "), std::string::npos) << program->output();
  program->terminate();
  EXPECT_EQ(program->wait(20s), 0) << program->output();
}

TEST_F(GnomePaste, AnXwaylandWindowGetsTheTextWithoutAskingTheUser) {
  auto target = start_target(false);
  auto program = start_program();

  EXPECT_EQ(dictate(*program), "event overlay: {\"state\":\"inserted\",\"words\":5,\"enter\":false,\"corrected\":false,\"reason\":null}")
      << program->output();
  EXPECT_TRUE(wait_until([&] { return target->output().find("TEXT " + kSentence + "\n") != std::string::npos; }, 20s))
      << target->output() << program->output();
  EXPECT_EQ(backend("Starts"), "(uint32 0,)\n");
  EXPECT_EQ(backend("Keys"), "(@as [],)\n");
  expect_clipboard_back(*target);
  program->terminate();
  EXPECT_EQ(program->wait(20s), 0) << program->output();
}

// A busy native window reads the clipboard well after Ctrl+V: it still gets the dictation, and
// the clipboard its content back after that.
TEST_F(GnomePaste, ABusyNativeWindowGetsTheDictationNotTheOldClipboard) {
  auto target = start_target(true);
  ASSERT_TRUE(send_and_wait(*target, "slow-paste 700", "SLOW\n")) << target->output();
  auto program = start_program();

  EXPECT_NE(dictate(*program).find("\"state\":\"inserted\""), std::string::npos) << program->output();
  EXPECT_TRUE(wait_until([&] { return !texts(*target).empty(); }, 20s)) << target->output();
  EXPECT_EQ(texts(*target), std::vector<std::string>{kSentence}) << target->output();
  expect_clipboard_back(*target);
  program->terminate();
  EXPECT_EQ(program->wait(20s), 0) << program->output();
}

// Whatever the clipboard held before (text or a picture another window copied, what the native
// window copied itself, what a window that is gone copied), the native window gets the dictated text and nothing
// else, and the clipboard its content back.
TEST_F(GnomePaste, EachDictationPastesItsOwnTextWhateverTheClipboardHeldBefore) {
  auto target = start_target(true);
  auto program = start_program();
  struct Before {
    const char* what;
    std::function<void()> copy;
    std::string command, answer;  // how the native window reads it
  };
  const Before befores[] = {
      {"text from an Xwayland window", [&] { copy_in(*copy_holder, "set copied in Xwayland"); }, "get",
       "CLIP copied in Xwayland"},
      {"a picture from an Xwayland window", [&] { copy_in(*copy_holder, "image"); }, "getimage", "IMAGE 3x2"},
      {"text from the native window", [&] { copy_in(*target, "set copied natively"); }, "get", "CLIP copied natively"},
      // mutter keeps the text of a window that goes.
      {"text from a window that is gone",
       [&] {
         copy_in(*copy_holder, "set gone with its window");
         expect_clipboard(*target, "get", "CLIP gone with its window");
         copy_holder->terminate();
         EXPECT_TRUE(copy_holder->wait(10s)) << copy_holder->output();
       },
       "get", "CLIP gone with its window"},
  };
  std::string field;
  for (const auto& before : befores) {
    SCOPED_TRACE(before.what);
    before.copy();
    // The session has no keyboard before the portal's first keys, and the native window no
    // clipboard without one.
    if (&before != &befores[0]) expect_clipboard(*target, before.command, before.answer);
    dictate_into(*program, *target, field);
    expect_clipboard(*target, before.command, before.answer);
  }
  EXPECT_EQ(texts(*target), (std::vector<std::string>{kSentence, kSentence + kSentence, kSentence + kSentence + kSentence,
                                                       kSentence + kSentence + kSentence + kSentence}))
      << target->output();
  program->terminate();
  EXPECT_EQ(program->wait(20s), 0) << program->output();
}

// The user says no: every dictation ends in the code "paste" and keeps its text for the tray,
// the desktop is asked once, and the log says why once.
TEST_F(GnomePaste, ARefusedPortalEndsInThePasteCodeAndIsLoggedOnce) {
  backend("Refuse", "true");
  auto target = start_target(true);
  auto program = start_program();

  const std::string failed = "event overlay: {\"state\":\"failed\",\"code\":\"paste\"}";
  EXPECT_EQ(dictate(*program), failed) << program->output();
  EXPECT_EQ(dictate(*program), failed) << program->output();
  EXPECT_EQ(backend("Starts"), "(uint32 1,)\n");
  const std::string out = program->output();
  EXPECT_EQ(occurrences(out, "insert: "), 1u) << out;
  EXPECT_NE(out.find("[mirel_lib::dictation][WARN] insert: keyboard: the user did not let the program type through the RemoteDesktop portal; "
                     "Wayland windows get no keys until the program starts again"),
            std::string::npos)
      << out;
  EXPECT_EQ(target->output().find("TEXT "), std::string::npos) << target->output();
  expect_clipboard_back(*copy_holder);

  // The text stays the last dictation: the tray pastes it into an Xwayland window.
  auto x11_target = start_target(false);
  ASSERT_TRUE(click_tray_item("Paste last dictation")) << tray_menu_layout();
  EXPECT_TRUE(wait_until([&] { return x11_target->output().find("TEXT " + kSentence + "\n") != std::string::npos; }, 20s))
      << x11_target->output() << program->output();
  program->terminate();
  EXPECT_EQ(program->wait(20s), 0) << program->output();
}

// A failure of the desktop's own, unlike the user's no, holds only for its dictation: the next
// one asks the desktop again.
TEST_F(GnomePaste, TheNextDictationAsksAgainAfterADesktopsFailure) {
  struct Case {
    const char* what;
    std::function<void()> before, while_asked, after;
    std::string logged;
  };
  const Case cases[] = {
      {"the desktop fails the start", [] { backend("Respond", "2"); }, [] {}, [] { backend("Respond", "0"); },
       "the RemoteDesktop portal did not start"},
      {"the portal goes while the user is asked", [] { backend("Hold", "true"); },
       [&] {
         ASSERT_TRUE(wait_until([] { return backend("Held") == "(uint32 1,)\n"; }, 20s));
         portal.reset();
       },
       [&] {
         backend("Hold", "false");
         portal = start_portal();
         ASSERT_TRUE(portal->up()) << portal->output();
       },
       "the RemoteDesktop portal did not start: the portal left the bus"},
  };
  auto target = start_target(true);
  std::string field;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto program = start_program();
    c.before();
    EXPECT_EQ(dictate(*program, c.while_asked), "event overlay: {\"state\":\"failed\",\"code\":\"paste\"}")
        << program->output();
    EXPECT_NE(program->output().find("[WARN] insert: keyboard: " + c.logged + "; the next dictation asks again\n"),
              std::string::npos)
        << program->output();
    c.after();
    if (HasFatalFailure()) return;
    dictate_into(*program, *target, field);
    program->terminate();
    EXPECT_EQ(program->wait(20s), 0) << program->output();
  }
}

// The X window that GNOME names active (_NET_ACTIVE_WINDOW on Xwayland's root), 0 for none: a
// native Wayland window is never named there.
Window active_x_window(const std::string& x_display) {
  Display* display = XOpenDisplay(x_display.c_str());
  if (!display) return 0;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  Window active = 0;
  if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False), 0, 1,
                         False, XA_WINDOW, &type, &format, &count, &remaining, &data) == Success &&
      data && count == 1 && format == 32)
    active = *reinterpret_cast<Window*>(data);
  if (data) XFree(data);
  XCloseDisplay(display);
  return active;
}

// The top X window under the pointer as Xwayland has it, 0 while the pointer is over no
// window of Xwayland's (over a native one, say).
Window x_window_under_pointer(const std::string& x_display) {
  Display* display = XOpenDisplay(x_display.c_str());
  if (!display) return 0;
  Window root = 0, child = 0;
  int x = 0, y = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &wx, &wy, &mask)) child = 0;
  XCloseDisplay(display);
  return child;
}

struct Target {
  const char* name;
  bool native;  // a native Wayland window, else one through Xwayland
};
void PrintTo(const Target& target, std::ostream* out) { *out << target.name; }

// The recording bar while the user speaks into a window that fills the screen: shown above it
// (the pointer at the bar's middle is over the bar, and over the window once the bar is gone),
// and never with the keyboard, which stays with the window. The dictation's program is known
// where GNOME names it: an Xwayland window's, through _NET_ACTIVE_WINDOW; then its Enter rule
// holds, and otherwise the default.
class GnomeBar : public GnomePaste, public ::testing::WithParamInterface<Target> {
 protected:
  void SetUp() override {
    GnomePaste::SetUp();
    if (HasFatalFailure()) return;
    // The test's own connections to Xwayland need mutter's cookie too.
    ::setenv("XAUTHORITY", mutter.xauthority().c_str(), 1);
    std::ofstream(data_dir() / "settings.json")
        << R"({"settings":{"correct":false,"language":"en","model":"base","onboarded":true,"enterDefault":false,)"
           R"("appRules":[{"id":"text_target","name":"text target","enter":true}]}})";
  }
  void TearDown() override { ::setenv("XAUTHORITY", earlier_xauthority.c_str(), 1); }
  // The bar as Xwayland has it: its window, top left corner and middle; none while it is not
  // shown.
  struct Bar {
    Window window = 0;
    int left = 0, top = 0, x = 0, y = 0;
  };
  std::optional<Bar> bar() const {
    const std::string info = run_shell("DISPLAY='" + mutter.x_display() + "' xwininfo -name 'Velmora overlay' 2>&1").second;
    const auto number = [&](const std::string& label) {
      std::smatch m;
      return std::regex_search(info, m, std::regex(label + R"(:\s+(-?\d+))")) ? std::stoi(m[1].str()) : -1;
    };
    std::smatch id;
    if (info.find("Map State: IsViewable") == std::string::npos || !std::regex_search(info, id, std::regex(R"(Window id: (0x[0-9a-f]+))")))
      return std::nullopt;
    const int left = number("Absolute upper-left X"), top = number("Absolute upper-left Y");
    return Bar{static_cast<Window>(std::stoul(id[1].str(), nullptr, 16)), left, top, left + number("Width") / 2,
               top + number("Height") / 2};
  }
  // The pointer moved to (x, y) until `there()`.
  static bool point_until(MutterInput& input, int x, int y, const std::function<bool()>& there) {
    return wait_until([&] {
      EXPECT_TRUE(input.move_to(x, y));
      return there();
    }, 20s);
  }
  // Whether the target has the pointer over it, with nothing of another window's above.
  static bool pointer_in(Child& target) {
    if (!send_and_wait(target, "pointer", "POINTER ", 20s)) return false;
    return target.output().ends_with("POINTER IN\n");
  }

  std::string earlier_xauthority = std::getenv("XAUTHORITY") ? std::getenv("XAUTHORITY") : "";
};

TEST_P(GnomeBar, TheBarShowsAboveTheTargetAndLeavesItTheKeyboard) {
  const bool native = GetParam().native;
  MutterInput input;
  ASSERT_TRUE(input.up()) << mutter.output();
  auto target = start_target(native);
  EXPECT_TRUE(send_and_wait(*target, "maximize", "MAXIMIZED")) << target->output();
  EXPECT_TRUE(send_and_wait(*target, "watch-focus", "WATCHING")) << target->output();
  // The user's keyboard: a tap of Shift, and a native window then has the keyboard.
  ASSERT_TRUE(input.tap(0xffe1));
  if (native) {
    EXPECT_TRUE(wait_until([&] { return target->output().find("FOCUS-IN\n") != std::string::npos; }, 20s)) << target->output();
  }
  const Window active = active_x_window(mutter.x_display());
  if (native) {
    EXPECT_EQ(active, 0u) << "the Xwayland window that had the copy is still named active";
  } else {
    EXPECT_NE(active, 0u);
  }
  auto program = start_program();
  EXPECT_EQ(active_x_window(mutter.x_display()), active);

  // The user presses the hotkey and speaks.
  const std::size_t from = program->output().size();
  ASSERT_EQ(run_shell(kHotkeyPress).first, 0);
  ASSERT_TRUE(wait_until([&] { return program->output().find("event overlay: {\"state\":\"listening\"", from) != std::string::npos; }, 20s))
      << program->output();
  std::optional<Bar> shown;
  EXPECT_TRUE(wait_until([&] { return (shown = bar()).has_value(); }, 20s)) << program->output();
  Window while_listening = 0;
  if (shown) {
    // At its default place on mutter's 1280 × 800 monitor: centred, its top 120 pixels above the
    // bottom.
    EXPECT_EQ(shown->left, (1280 - 248) / 2);
    EXPECT_EQ(shown->top, 800 - 120);
    // Over the bar where it is, and no longer over the target beneath.
    EXPECT_TRUE(point_until(input, shown->x, shown->y, [&] {
      return x_window_under_pointer(mutter.x_display()) == shown->window && !pointer_in(*target);
    })) << "the pointer at the bar's middle is over " << x_window_under_pointer(mutter.x_display()) << ", not the bar "
        << shown->window << "\n" << target->output();
    while_listening = active_x_window(mutter.x_display());
  }
  EXPECT_TRUE(wait_while_speaking(*program, from)) << program->output();
  ASSERT_EQ(run_shell(kHotkeyPress).first, 0);
  EXPECT_EQ(while_listening, active) << "the bar or another window became the active one";

  const std::string inserted = std::string("event overlay: {\"state\":\"inserted\",\"words\":5,\"enter\":") +
                               (native ? "false" : "true");
  ASSERT_TRUE(wait_until([&] { return program->output().find(inserted, from) != std::string::npos; }, 60s)) << program->output();
  EXPECT_TRUE(wait_until([&] { return target->output().find("TEXT " + kSentence + "\n") != std::string::npos; }, 20s))
      << target->output() << program->output();
  if (!native) {
    EXPECT_TRUE(wait_until([&] { return target->output().find("ENTER\n") != std::string::npos; }, 20s)) << target->output();
  }
  ASSERT_TRUE(wait_until([&] { return program->output().find("event overlay: {\"state\":\"hidden\"}", from) != std::string::npos; }, 30s))
      << program->output();
  // Where the bar was, the target.
  if (shown) {
    EXPECT_TRUE(point_until(input, shown->x, shown->y, [&] { return pointer_in(*target); })) << target->output();
  }
  EXPECT_EQ(active_x_window(mutter.x_display()), active);
  // The keyboard never left the target, and Enter came only from the target's rule.
  EXPECT_EQ(target->output().find("FOCUS-OUT"), std::string::npos) << target->output();
  if (native) {
    EXPECT_EQ(target->output().find("\nENTER\n"), std::string::npos) << target->output();
  }
  program->terminate();
  EXPECT_EQ(program->wait(20s), 0) << program->output();
  const std::string timings = read_file(data_dir() / "logs" / "timings.csv");
  EXPECT_EQ(timings.substr(timings.rfind(',')), native ? ",\n" : ",text_target\n") << timings;
}

INSTANTIATE_TEST_SUITE_P(Targets, GnomeBar, ::testing::Values(Target{"native", true}, Target{"xwayland", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A portal that keeps the user's permission (1.17 on; GNOME 45 on): the token it gives waits
// in a file of the user's alone and goes back to the portal at the next start.
class PersistingPortal : public GnomeRoad {
 protected:
  Child frontend{{"/usr/bin/python3", "-m", "dbusmock", "--session", "-t",
                  VELMORA_SOURCE_DIR "/tests/e2e/remote_desktop_portal/persisting_portal.py"},
                 {}};
  bool frontend_up = wait_until([] { return answers("org.freedesktop.portal.Desktop"); }, 20s);
};

TEST_F(PersistingPortal, ThePermissionIsKeptForTheNextStart) {
  ASSERT_TRUE(frontend_up) << frontend.output();
  auto target = start_target(true);
  const auto token = data_dir() / "remote-desktop-token";
  const std::string selected = "org.freedesktop.portal.RemoteDesktop";
  std::string field;
  for (int run = 1; run <= 2; ++run) {
    auto program = start_program();
    dictate_into(*program, *target, field);
    program->terminate();
    EXPECT_EQ(program->wait(20s), 0) << program->output();
    EXPECT_EQ(read_file(token), "token" + std::to_string(run) + "\n");
    EXPECT_EQ(std::filesystem::status(token).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  EXPECT_EQ(call("org.freedesktop.portal.Desktop", selected, "Selected"),
            "(['persist_mode=2, types=1', 'persist_mode=2, restore_token=token1, types=1'],)\n");
}

}  // namespace
}  // namespace velmora::e2e
