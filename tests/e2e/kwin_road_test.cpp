// The whole road on a headless KWin with Xwayland: the program started as in a Plasma session,
// a dictation held with its hotkey through KDE's global shortcuts, the text pasted into a native
// Wayland window (Ctrl+V through the real xdg-desktop-portal, whose RemoteDesktop back end of
// ours has KWin type the keys) or into an Xwayland one (XTest), with the user's clipboard (two
// types, through data control) back afterwards and the target named in the timings.
#include <linux/input-event-codes.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/devices/clipboard.hpp"
#include "shell/devices/linux/wlr_data_control_clipboard.hpp"
#include "tests/e2e/gnome.hpp"
#include "tests/e2e/harness.hpp"
#include "tests/e2e/kwin.hpp"
#include "tests/e2e/overlay_page.hpp"
#include "tests/e2e/users_clipboard.hpp"
// Last, so that Xlib's macros (Status, None, Bool) stay out of the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velmora::e2e {
namespace {

using namespace std::chrono_literals;
using devices::ClipboardContent;

const std::string kSentence = "Hello from the test model.";
const std::vector<int> kHold = {KEY_LEFTCTRL, KEY_LEFTALT, KEY_SPACE};
const std::vector<int> kHoldUp = {KEY_SPACE, KEY_LEFTALT, KEY_LEFTCTRL};
const std::string kBar = "Velmora overlay";
const std::string kDialog = "Remote control requested";
// The tap of Control that readies the session when it opens, then Ctrl+V.
const std::vector<std::string> kCtrlV = {"0xffe3+", "0xffe3-", "0xffe3+", "0x76+", "0x76-", "0xffe3-"};

using e2e::describe;  // the clipboard content's

std::string describe(const std::vector<KwinWindow>& windows) {
  std::string out;
  for (const auto& w : windows)
    out += w.caption + " (pid " + std::to_string(w.pid) + ", layer " + std::to_string(w.layer) +
           (w.keep_above ? ", kept above" : "") + (w.active ? ", active" : "") + ")\n";
  return out;
}

// Where a window titled `title` is on an X display: its top-level's place in the root's stack
// (bottom first), and whether that is viewable and unmanaged.
struct XPlace {
  int at = -1;
  bool viewable = false;
  bool override_redirect = false;
};

bool titled(Display* d, ::Window w, const std::string& title) {
  char* name = nullptr;
  const bool same = XFetchName(d, w, &name) && name && title == name;
  if (name) XFree(name);
  if (same) return true;
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &count)) return false;
  bool found = false;
  for (unsigned i = 0; i < count && !found; ++i) found = titled(d, children[i], title);
  if (children) XFree(children);
  return found;
}

// The topmost place of a window titled `title`.
XPlace x_place(const std::string& display, const std::string& title) {
  XPlace place;
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return place;
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      if (!titled(d, children[i], title)) continue;
      XWindowAttributes a;
      if (!XGetWindowAttributes(d, children[i], &a)) continue;
      place = {static_cast<int>(i), a.map_state == IsViewable, a.override_redirect == True};
    }
    if (children) XFree(children);
  }
  XCloseDisplay(d);
  return place;
}

// The back end's record, as gdbus prints it.
std::string backend(const std::string& method, const std::string& args = "") {
  auto [rc, out] = run_shell("gdbus call --session --dest org.freedesktop.impl.portal.Test --object-path "
                             "/org/freedesktop/portal/desktop --method org.freedesktop.impl.portal.RemoteDesktop." +
                             method + " " + args + " 2>&1");
  EXPECT_EQ(rc, 0) << method << ": " << out;
  return out;
}

std::string keys_printed(const std::vector<std::string>& keys) {
  if (keys.empty()) return "(@as [],)\n";
  std::string out = "([";
  for (const auto& key : keys) out += (out.size() > 2 ? ", '" : "'") + key + "'";
  return out + "],)\n";
}

// What the field showed after each change.
std::vector<std::string> texts(Child& target) {
  std::vector<std::string> lines;
  const std::string out = target.output();
  static const std::regex change(R"((?:^|\n)TEXT ([^\n]*))");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), change); it != std::sregex_iterator(); ++it)
    lines.push_back((*it)[1].str());
  return lines;
}

bool said(Child& program, const std::string& text, std::size_t from = 0) {
  return program.output().find(text, from) != std::string::npos;
}

// A Plasma session on headless KWin: the real xdg-desktop-portal with our RemoteDesktop back
// end, which types through KWin's fake input (and, when `consent`, first shows its dialog).
class KwinRoad : public ::testing::Test {
 protected:
  void start_session(bool enter, bool consent) {
    ASSERT_TRUE(wait_for_no_instance());
    auto [rc, out] = make_test_model(data_dir(), kSentence);
    ASSERT_EQ(rc, 0) << out;
    std::ofstream(data_dir() / "settings.json")
        << nlohmann::json{{"settings", {{"onboarded", true}, {"model", "base"}, {"correct", false}, {"language", "en"},
                                        {"enterDefault", enter}}}}
               .dump();
    ASSERT_TRUE(kwin.up()) << kwin.output();
    setenv("WAYLAND_DISPLAY", kwin.wayland().c_str(), 1);
    nlohmann::json parameters{{"fake_input", VELMORA_BINARY_DIR "/tests/e2e/fake_input"}, {"wayland", kwin.wayland()}};
    if (consent)
      parameters["consent"] = {"/usr/bin/python3", VELMORA_SOURCE_DIR "/tests/e2e/remote_desktop_portal/consent_dialog.py"};
    mock = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--session", "-t",
                                                            VELMORA_SOURCE_DIR "/tests/e2e/remote_desktop_portal/remote_desktop.py",
                                                            "-p", parameters.dump()},
                                   std::map<std::string, std::string>{});
    ASSERT_TRUE(wait_until([] {
      return run_shell("gdbus introspect --session --dest org.freedesktop.impl.portal.Test --object-path "
                       "/org/freedesktop/portal/desktop >/dev/null 2>&1").first == 0;
    }, 20s)) << mock->output();
    portal = std::make_unique<Portal>(VELMORA_SOURCE_DIR "/tests/e2e/remote_desktop_portal", "test");
    ASSERT_TRUE(portal->up()) << portal->output();
  }
  void TearDown() override { unsetenv("WAYLAND_DISPLAY"); }
  std::filesystem::path data_dir() const { return home.path() / "data" / "dev.brannock.mirel"; }

  // The window the user dictates into, focused, with the user's clipboard offered by another
  // application (the test) with both its types.
  std::unique_ptr<Child> start_target(bool xwayland) {
    auto target = std::make_unique<Child>(
        std::vector<std::string>{VELMORA_BINARY_DIR "/tests/e2e/text_target"},
        xwayland ? std::map<std::string, std::string>{{"GDK_BACKEND", "x11"}, {"DISPLAY", kwin.x_display()}}
                 : std::map<std::string, std::string>{{"GDK_BACKEND", "wayland"}, {"WAYLAND_DISPLAY", kwin.wayland()}});
    EXPECT_TRUE(wait_until([&] { return target->output().find("READY") != std::string::npos; }, 20s)) << target->output();
    EXPECT_TRUE(wait_until([&] { return kwin.active_caption() == "text target"; }, 10s)) << describe(kwin.windows());
    auto clipboard = devices::DataControlClipboard::connect();
    EXPECT_TRUE(clipboard) << clipboard.error();
    if (!clipboard) return target;
    users = std::move(clipboard.value());
    EXPECT_TRUE(users->restore(kUsersClipboard));
    EXPECT_TRUE(wait_for_clipboard(*target, "get", "CLIP what the user had")) << target->output();
    return target;
  }

  // The program as Plasma starts it, its pages listening.
  std::unique_ptr<Child> start_program() {
    auto program = std::make_unique<Child>(
        std::vector<std::string>{VELMORA_BINARY_DIR "/tests/e2e/hotkeys_probe"},
        program_env(home.path(), {{"WAYLAND_DISPLAY", kwin.wayland()},
                                  {"DISPLAY", kwin.x_display()},
                                  {"XDG_CURRENT_DESKTOP", "KDE"}}));
    EXPECT_TRUE(wait_until(&tray_menu_up, 30s)) << program->output();
    wait_for_overlay_page(*program);
    return program;
  }

  // The user's clipboard is back with every type, and the target pastes it again.
  void expect_users_clipboard_back(Child& target) {
    Result<ClipboardContent> now = fail("not read");
    EXPECT_TRUE(wait_until([&] {
      now = users->save();
      return now && *now == kUsersClipboard;
    }, 10s)) << (now ? describe(*now) : now.error());
    EXPECT_TRUE(wait_for_clipboard(target, "get", "CLIP what the user had")) << target.output();
  }

  test_support::TempFolder home{"velmora-e2e"};
  Kwin kwin;
  std::unique_ptr<Child> mock;
  std::unique_ptr<Portal> portal;
  std::unique_ptr<devices::DataControlClipboard> users;
};

struct Road {
  std::string name;
  bool xwayland_target = false;  // the target under GDK_BACKEND=x11
  bool enter = false;            // "Enter after dictating" on
  int slow_paste_ms = 0;         // the target reads the clipboard that long after Ctrl+V, as on a busy desktop
};
void PrintTo(const Road& road, std::ostream* out) { *out << road.name; }

class KwinRoads : public KwinRoad, public ::testing::WithParamInterface<Road> {};

TEST_P(KwinRoads, TheDictationReachesTheFocusedWindow) {
  const Road& road = GetParam();
  start_session(road.enter, false);
  if (HasFatalFailure()) return;
  auto target = start_target(road.xwayland_target);
  ASSERT_TRUE(users);
  if (road.slow_paste_ms > 0) {
    ASSERT_TRUE(send_and_wait(*target, "slow-paste " + std::to_string(road.slow_paste_ms), "SLOW\n")) << target->output();
  }
  auto program = start_program();

  // The user holds the hotkey and speaks; the bar shows above the target and leaves it the focus.
  const std::size_t from = program->output().size();
  kwin.keys_down(kHold);
  ASSERT_TRUE(wait_until([&] { return said(*program, "event overlay: {\"state\":\"listening\"", from); }, 5s))
      << program->output();
  EXPECT_TRUE(wait_while_speaking(*program, from)) << program->output();
  const auto stack = kwin.windows();
  const XPlace bar = x_place(kwin.x_display(), kBar), x_target = x_place(kwin.x_display(), "text target");
  kwin.keys_up(kHoldUp);
  // KWin keeps the target active; the bar is an unmanaged Xwayland window (KWin's scripting does
  // not see those), which KWin stacks above the managed ones.
  const auto target_window = std::find_if(stack.begin(), stack.end(), [](const auto& w) { return w.caption == "text target"; });
  ASSERT_NE(target_window, stack.end()) << describe(stack);
  EXPECT_TRUE(target_window->active) << describe(stack);
  EXPECT_EQ(std::count_if(stack.begin(), stack.end(), [](const auto& w) { return w.active; }), 1) << describe(stack);
  EXPECT_TRUE(bar.viewable);
  EXPECT_TRUE(bar.override_redirect);
  if (road.xwayland_target) {
    EXPECT_GT(bar.at, x_target.at);
  }

  const std::string inserted = "event overlay: {\"state\":\"inserted\",\"words\":5,\"enter\":" +
                               std::string(road.enter ? "true" : "false");
  ASSERT_TRUE(wait_until([&] { return said(*program, inserted, from); }, 60s)) << program->output() << target->output();
  ASSERT_TRUE(wait_until([&] { return target->output().find("TEXT " + kSentence + "\n") != std::string::npos; }, 10s))
      << target->output() << program->output();
  if (road.enter) {
    EXPECT_TRUE(wait_until([&] { return target->output().find("ENTER\n") != std::string::npos; }, 10s)) << target->output();
  }
  expect_users_clipboard_back(*target);

  // Exactly the sentence, typed once, and Enter only when asked.
  EXPECT_EQ(texts(*target), std::vector<std::string>{kSentence}) << target->output();
  if (!road.enter) {
    EXPECT_EQ(target->output().find("ENTER"), std::string::npos) << target->output();
  }
  // Native windows get the keys through the portal, Xwayland ones through XTest without asking.
  std::vector<std::string> keys;
  if (!road.xwayland_target) {
    keys = kCtrlV;
    if (road.enter) keys.insert(keys.end(), {"0xff0d+", "0xff0d-"});
  }
  EXPECT_EQ(backend("Keys"), keys_printed(keys));
  EXPECT_EQ(backend("Starts"), road.xwayland_target ? "(uint32 0,)\n" : "(uint32 1,)\n");
  EXPECT_EQ(program->output().find("insert: "), std::string::npos) << program->output();
  EXPECT_EQ(kwin.active_caption(), "text target") << describe(kwin.windows());

  program->terminate();
  EXPECT_EQ(program->wait(20s), 0) << program->output();
  const std::string timings = read_file(data_dir() / "logs" / "timings.csv");
  EXPECT_EQ(timings.substr(timings.rfind(',')), ",text_target\n") << timings;
}

INSTANTIATE_TEST_SUITE_P(Targets, KwinRoads,
                         ::testing::Values(Road{"native", false, false}, Road{"xwayland", true, false},
                                           Road{"native_enter", false, true}, Road{"xwayland_enter", true, true},
                                           Road{.name = "native_busy", .slow_paste_ms = 700}),
                         [](const auto& info) { return info.param.name; });

// One dictation held with the hotkey: gives the bar's final state.
std::string dictate(Kwin& kwin, Child& program) {
  const std::size_t from = program.output().size();
  kwin.keys_down(kHold);
  EXPECT_TRUE(wait_until([&] { return said(program, "event overlay: {\"state\":\"listening\"", from); }, 5s))
      << program.output();
  EXPECT_TRUE(wait_while_speaking(program, from)) << program.output();
  kwin.keys_up(kHoldUp);
  static const std::regex done(R"re(event overlay: \{"state":"(inserted|failed)"[^\n]*)re");
  std::smatch found;
  std::string out;
  if (!wait_until([&] {
        out = program.output().substr(from);
        return std::regex_search(out, found, done);
      }, 60s))
    return "";
  return found[0].str();
}

// The user says no: every dictation ends in the code "paste" and keeps its text for the tray,
// the desktop is asked once, and the log says why once.
TEST_F(KwinRoad, ARefusedPortalEndsInThePasteCodeAndIsLoggedOnce) {
  start_session(false, false);
  if (HasFatalFailure()) return;
  backend("Refuse", "true");
  auto target = start_target(false);
  ASSERT_TRUE(users);
  auto program = start_program();

  const std::string failed = "event overlay: {\"state\":\"failed\",\"code\":\"paste\"}";
  EXPECT_EQ(dictate(kwin, *program), failed) << program->output();
  EXPECT_EQ(dictate(kwin, *program), failed) << program->output();
  EXPECT_EQ(backend("Starts"), "(uint32 1,)\n");
  EXPECT_EQ(backend("Keys"), "(@as [],)\n");
  const std::string out = program->output();
  EXPECT_EQ(occurrences(out, "insert: "), 1u) << out;
  EXPECT_NE(out.find("[mirel_lib::dictation][WARN] insert: keyboard: the user did not let the program type through "
                     "the RemoteDesktop portal; Wayland windows get no keys until the program starts again"),
            std::string::npos)
      << out;
  EXPECT_EQ(target->output().find("TEXT "), std::string::npos) << target->output();
  expect_users_clipboard_back(*target);

  // The text stays the last dictation: the tray pastes it into an Xwayland window.
  target->terminate();
  auto x11_target = start_target(true);
  ASSERT_TRUE(click_tray_item("Paste last dictation")) << tray_menu_layout();
  EXPECT_TRUE(wait_until([&] { return x11_target->output().find("TEXT " + kSentence + "\n") != std::string::npos; }, 10s))
      << x11_target->output() << program->output();
  program->terminate();
  EXPECT_EQ(program->wait(20s), 0) << program->output();
}

// Plasma's consent dialog takes the keyboard when it opens. Asked at the paste, once the
// hotkey is up, it leaves the held dictation alone: the whole of it is recorded, and the text
// reaches the target, which has the focus back once the user has answered.
TEST_F(KwinRoad, TheDesktopAsksAtThePasteNotWhileTheUserHoldsTheHotkey) {
  start_session(false, true);
  if (HasFatalFailure()) return;
  auto target = start_target(false);
  ASSERT_TRUE(users);
  auto program = start_program();

  const std::size_t from = program->output().size();
  kwin.keys_down(kHold);
  ASSERT_TRUE(wait_until([&] { return said(*program, "event overlay: {\"state\":\"listening\"", from); }, 5s))
      << program->output();
  EXPECT_TRUE(wait_while_speaking(*program, from)) << program->output();
  // Held all along: no dialog, the target keeps the focus, the dictation goes on.
  EXPECT_EQ(kwin.active_caption(), "text target") << describe(kwin.windows());
  EXPECT_FALSE(said(*program, "hotkey Hold up", from)) << program->output();
  EXPECT_FALSE(said(*program, "event overlay: {\"state\":\"working\"}", from)) << program->output();
  kwin.keys_up(kHoldUp);
  EXPECT_TRUE(wait_until([&] { return said(*program, "hotkey Hold up", from); }, 5s)) << program->output();

  // The dialog opens and has the keyboard; the user reads it, then allows.
  ASSERT_TRUE(wait_until([&] { return kwin.active_caption() == kDialog; }, 30s)) << describe(kwin.windows());
  constexpr auto kReading = 3s;
  std::this_thread::sleep_for(kReading);
  kwin.close_window(kDialog);

  ASSERT_TRUE(wait_until([&] { return said(*program, "event overlay: {\"state\":\"inserted\",\"words\":5", from); }, 60s))
      << program->output() << target->output();
  EXPECT_TRUE(wait_until([&] { return target->output().find("TEXT " + kSentence + "\n") != std::string::npos; }, 10s))
      << target->output() << program->output();
  EXPECT_EQ(texts(*target), std::vector<std::string>{kSentence}) << target->output();
  EXPECT_EQ(backend("Starts"), "(uint32 1,)\n");
  EXPECT_EQ(backend("Keys"), keys_printed(kCtrlV));
  EXPECT_EQ(kwin.active_caption(), "text target") << describe(kwin.windows());
  expect_users_clipboard_back(*target);
  program->terminate();
  EXPECT_EQ(program->wait(20s), 0) << program->output();
  // The insertion's time in the timings is the program's, not the user's reading.
  const std::string timings = read_file(data_dir() / "logs" / "timings.csv");
  std::vector<std::string> fields;
  std::stringstream row(timings.substr(timings.rfind('\n', timings.size() - 2) + 1));
  for (std::string field; std::getline(row, field, ',');) fields.push_back(field);
  ASSERT_EQ(fields.size(), 8u) << timings;
  EXPECT_LT(std::stoll(fields[5]), std::chrono::milliseconds(kReading).count()) << timings;
}

}  // namespace
}  // namespace velmora::e2e
