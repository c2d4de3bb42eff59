// The signals a desktop session sends (SIGTERM at logout, SIGINT, SIGHUP) end the program the
// way the tray's quit does: exit status 0, a dictation under way dropped, the user's clipboard
// left as it was, and none of WebKit's helper processes left behind.
#include <signal.h>

#include <csignal>
#include <cstring>

#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/e2e/harness.hpp"
#include "tests/e2e/overlay_page.hpp"

namespace velmora::e2e {
namespace {

using namespace std::chrono_literals;

const std::string kSentence = "Hello from the test model.";

std::string command_of(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.substr(0, text.find('\0'));
}

// Whether the process ignores `signal`, as /proc tells its ignored set.
bool signal_ignored(int pid, int signal) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("SigIgn:")) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
  return false;
}

class Quit : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(wait_for_no_instance());
    auto [rc, out] = prepare_dictation(data_dir(), kSentence);
    ASSERT_EQ(rc, 0) << out;
    target = std::make_unique<Child>(std::vector<std::string>{VELMORA_BINARY_DIR "/tests/e2e/text_target"},
                                     std::map<std::string, std::string>{});
    ASSERT_TRUE(wait_until([&] { return target->output().find("READY") != std::string::npos; }, 10s));
    target->send("set what the user had copied");
    ASSERT_TRUE(wait_until([&] { return target->output().find("SET") != std::string::npos; }, 5s));
  }
  std::filesystem::path data_dir() const { return home.path() / "data" / "dev.brannock.mirel"; }
  std::unique_ptr<Child> start() {
    auto app = std::make_unique<Child>(std::vector<std::string>{VELMORA_BINARY_DIR "/velmora"},
                                       std::map<std::string, std::string>{
                                           {"XDG_DATA_HOME", (home.path() / "data").string()},
                                           {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                                           {"LANG", "C.UTF-8"},
                                           {"VELMORA_WEBVIEW_CONSOLE", "1"}});
    EXPECT_TRUE(wait_until(&tray_menu_up, 30s)) << app->output();
    // The pages have loaded, so WebKit's helpers run.
    EXPECT_TRUE(wait_until([&] { return descendants(app->pid()).size() >= 2; }, 10s));
    wait_for_overlay_page(*app);
    return app;
  }
  // Sends the signal (none: something else ends it); the program must end with 0 and its helpers
  // must end after it. `helpers` may be taken beforehand, where the signal must follow an event
  // at once.
  void end_with(Child& app, int signal, std::set<int> helpers = {}) {
    if (helpers.empty()) helpers = descendants(app.pid());
    ASSERT_FALSE(helpers.empty());
    if (signal != 0) {
      ASSERT_EQ(::kill(app.pid(), signal), 0);
    }
    EXPECT_EQ(app.wait(20s), 0) << app.output();
    expect_helpers_end(helpers);
  }
  // An ended helper nobody has reaped yet counts as gone.
  static void expect_helpers_end(const std::set<int>& helpers) {
    const auto running = [&] {
      std::vector<int> still;
      for (int pid : helpers)
        if (parent_of(pid)) still.push_back(pid);
      return still;
    };
    EXPECT_TRUE(wait_until([&] { return running().empty(); }, 20s));
    for (int pid : running()) ADD_FAILURE() << pid << " " << command_of(pid) << " still runs";
  }
  // The field has handled every key and paste that came before its clipboard's answer.
  void expect_nothing_typed_and_clipboard_kept() {
    EXPECT_TRUE(wait_for_clipboard(*target, "get", "CLIP what the user had copied")) << target->output();
    EXPECT_EQ(target->output().find("TEXT"), std::string::npos) << target->output();
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "logs" / "timings.csv"));
  }
  test_support::TempFolder home{"velmora-e2e"};
  std::unique_ptr<Child> target;
};

// The program inherits what this process ignores (a runner started in the background ignores
// SIGINT): set the disposition it is to start with.
struct StartingDisposition {
  StartingDisposition(int signal, void (*handler)(int)) : signal(signal), before(std::signal(signal, handler)) {}
  ~StartingDisposition() { std::signal(signal, before); }
  int signal;
  void (*before)(int);
};

class QuitIdle : public Quit, public ::testing::WithParamInterface<int> {};

TEST_P(QuitIdle, EndsLikeTheTraysQuit) {
  StartingDisposition as_usual(GetParam(), SIG_DFL);
  auto app = start();
  end_with(*app, GetParam());
  EXPECT_TRUE(wait_for_no_instance(5s));
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitIdle, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// "nohup velmora": a hang-up it was told to ignore does not end it.
TEST_F(Quit, ASignalIgnoredFromTheStartStaysIgnored) {
  std::unique_ptr<Child> app;
  {
    StartingDisposition nohup(SIGHUP, SIG_IGN);
    app = start();
  }
  ASSERT_EQ(::kill(app->pid(), SIGHUP), 0);
  // The kernel drops a signal that the process ignores: nothing is pending, nothing comes later.
  EXPECT_TRUE(signal_ignored(app->pid(), SIGHUP));
  EXPECT_FALSE(app->wait(0ms).has_value()) << app->output();
  end_with(*app, SIGTERM);
}

TEST_F(Quit, WhileRecordingDropsTheDictation) {
  auto app = start();
  {
    HeldKeys held({"Control_L", "Alt_L", "space"});
    ASSERT_TRUE(wait_until([&] { return app->output().find("hotkey Hold down") != std::string::npos; }, 5s)) << app->output();
    EXPECT_TRUE(wait_while_speaking(*app)) << app->output();
    end_with(*app, SIGTERM);
  }
  expect_nothing_typed_and_clipboard_kept();
}

TEST_F(Quit, RightAfterTheReleaseNothingIsTyped) {
  auto app = start();
  hold_while_speaking(*app);
  ASSERT_TRUE(wait_until([&] { return app->output().find("hotkey Hold up") != std::string::npos; }, 5s)) << app->output();
  end_with(*app, SIGTERM);
  expect_nothing_typed_and_clipboard_kept();
}

// Waits for `line` in what the child writes from `from` on, looking every millisecond: the
// caller acts the moment it is there.
bool wait_for_line(Child& child, const std::string& line, std::size_t from, std::chrono::milliseconds timeout) {
  const auto give_up = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const std::string out = child.output();
    if (out.size() > from && out.find(line, from) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(1ms);
  }
}

// A quit while a paste waits to put the user's clipboard back. No clipboard manager runs on
// the test session, and without one the clipboard goes with the program that owns it; so the
// test runs one: what it is handed at the end is what the program left on the clipboard, and
// it still serves that when the text field's process reads the clipboard after the exit.
struct PasteQuitCase {
  const char* name;
  bool after_restore;  // quit once the paste has put the clipboard back, and the user copied again
  std::string clipboard_after;
  friend void PrintTo(const PasteQuitCase& c, std::ostream* out) { *out << c.name; }
};

class QuitWithManager : public Quit {
 protected:
  // The text field's process sends SIGTERM the moment the paste reaches it: the quit comes while
  // the paste still waits to put the clipboard back.
  void arm_quit_on_paste(Child& app) {
    const auto from = target->output().size();
    target->send("term-on-text " + std::to_string(app.pid()));
    ASSERT_TRUE(wait_for_line(*target, "ARMED\n", from, 5s)) << target->output();
  }
  // What the clipboard holds now, read by the text field's process.
  std::string clipboard_now() {
    const auto from = target->output().size();
    target->send("get");
    std::string out;
    std::size_t at = std::string::npos;
    const bool answered = wait_until(
        [&] {
          out = target->output();
          at = out.find("\nCLIP", from - 1);
          return at != std::string::npos && out.find('\n', at + 1) != std::string::npos;
        },
        5s);
    if (!answered) return "(no answer)";
    return out.substr(at + 1, out.find('\n', at + 1) - at - 1);
  }
};

class QuitDuringPaste : public QuitWithManager, public ::testing::WithParamInterface<PasteQuitCase> {};

TEST_P(QuitDuringPaste, TheUsersClipboardOutlivesTheProgram) {
  const auto& c = GetParam();
  Child manager({VELMORA_BINARY_DIR "/tests/e2e/clipboard_manager"}, {});
  ASSERT_TRUE(wait_for_line(manager, "MANAGER\n", 0, 5s)) << manager.output();
  auto app = start();
  const std::set<int> helpers = descendants(app->pid());
  if (!c.after_restore) arm_quit_on_paste(*app);

  hold_while_speaking(*app);
  // The field shows the dictated text: it was pasted, and the clipboard goes back 250 ms later.
  ASSERT_TRUE(wait_for_line(*target, "TEXT " + kSentence + "\n", 0, 60s)) << target->output() << app->output();
  if (c.after_restore) {
    ASSERT_TRUE(wait_until([&] { return clipboard_now() == "CLIP what the user had copied"; }, 5s)) << target->output();
    const auto from = target->output().size();
    target->send("set copied after the paste");
    ASSERT_TRUE(wait_for_line(*target, "SET\n", from, 5s));
  }
  end_with(*app, c.after_restore ? SIGTERM : 0, helpers);

  const std::string handed = manager.output();
  if (c.after_restore) {
    EXPECT_EQ(handed.find("KEPT "), std::string::npos) << handed;
  } else {
    // The toolkit hands over what the program owns as its loop ends (the dictated text: the quit
    // came inside the window); the restore comes after that and hands over again.
    EXPECT_EQ(handed, "MANAGER\nKEPT " + kSentence + "\nKEPT what the user had copied\n");
  }
  EXPECT_EQ(clipboard_now(), "CLIP " + c.clipboard_after) << target->output();
}

INSTANTIATE_TEST_SUITE_P(Cases, QuitDuringPaste,
                         ::testing::Values(PasteQuitCase{"InsideTheWindow", false, "what the user had copied"},
                                           PasteQuitCase{"AfterTheRestore", true, "copied after the paste"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The quit waits for the manager to take the clipboard put back. Meanwhile the paste's Enter
// (posted 60 ms after its Ctrl+V) is queued, or a hotkey press comes: neither may run, or the
// Enter lands in the field after the quit, or a dictation starts after it was cancelled.
struct DuringHandOverCase {
  const char* name;
  bool enter;      // the settings ask for Enter after the text
  bool press;      // the hotkey is pressed while the quit waits
  friend void PrintTo(const DuringHandOverCase& c, std::ostream* out) { *out << c.name; }
};

class DuringHandOver : public QuitWithManager, public ::testing::WithParamInterface<DuringHandOverCase> {};

TEST_P(DuringHandOver, NothingElseRuns) {
  const auto& c = GetParam();
  // Answers the toolkit's hand-over, then hangs on the program's own.
  Child manager({VELMORA_BINARY_DIR "/tests/e2e/clipboard_manager", "1"}, {});
  ASSERT_TRUE(wait_for_line(manager, "MANAGER\n", 0, 5s)) << manager.output();
  std::ofstream(data_dir() / "settings.json") << nlohmann::json{{"settings", {{"onboarded", true}, {"model", "base"},
                                                                             {"correct", false}, {"language", "en"},
                                                                             {"enterDefault", c.enter}}}}.dump();
  auto app = start();
  const std::set<int> helpers = descendants(app->pid());
  arm_quit_on_paste(*app);

  hold_while_speaking(*app);
  ASSERT_TRUE(wait_for_line(manager, "HELD what the user had copied\n", 0, 60s)) << manager.output() << app->output();
  const auto app_from = app->output().size();
  if (c.press) press_keys({"Control_L", "Alt_L", "space"}, 100ms);
  end_with(*app, 0, helpers);
  EXPECT_EQ(app->output().find("hotkey", app_from), std::string::npos) << app->output().substr(app_from);
  EXPECT_EQ(target->output().find("ENTER"), std::string::npos) << target->output();
  EXPECT_EQ(clipboard_now(), "CLIP what the user had copied") << target->output();
}

INSTANTIATE_TEST_SUITE_P(Cases, DuringHandOver,
                         ::testing::Values(DuringHandOverCase{"TheQueuedEnter", true, false},
                                           DuringHandOverCase{"AHotkeyPress", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A quit that hangs (here on a clipboard manager that takes the clipboard and never answers): a
// second signal ends it at once, with 128 + its number; a signal after the tray's quit is the
// first one, and the one quit goes on to its end.
struct HangingQuitCase {
  const char* name;
  bool from_tray;   // the quit comes from the tray, the signal after it
  int then;         // the signal sent while the quit hangs
  int status;
  friend void PrintTo(const HangingQuitCase& c, std::ostream* out) { *out << c.name; }
};

class HangingQuit : public QuitWithManager, public ::testing::WithParamInterface<HangingQuitCase> {};

TEST_P(HangingQuit, ASignalWhileItHangs) {
  const auto& c = GetParam();
  Child manager({VELMORA_BINARY_DIR "/tests/e2e/clipboard_manager", "0"}, {});
  ASSERT_TRUE(wait_for_line(manager, "MANAGER\n", 0, 5s)) << manager.output();
  auto app = start();
  // A dictation: afterwards the program holds the clipboard it put back, and hands it over at
  // the quit.
  hold_while_speaking(*app);
  ASSERT_TRUE(wait_for_line(*target, "TEXT " + kSentence + "\n", 0, 60s)) << target->output() << app->output();
  ASSERT_TRUE(wait_until([&] { return clipboard_now() == "CLIP what the user had copied"; }, 5s)) << target->output();

  if (c.from_tray)
    ASSERT_TRUE(click_tray_item("Quit Velmora")) << tray_menu_layout();
  else
    ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
  ASSERT_TRUE(wait_for_line(manager, "HELD what the user had copied\n", 0, 10s)) << manager.output() << app->output();
  ASSERT_EQ(::kill(app->pid(), c.then), 0);
  EXPECT_EQ(app->wait(30s), c.status) << app->output();
  EXPECT_EQ(app->output().find("CRITICAL"), std::string::npos) << app->output();
}

INSTANTIATE_TEST_SUITE_P(Cases, HangingQuit,
                         ::testing::Values(HangingQuitCase{"SignalThenSignal", false, SIGINT, 128 + SIGINT},
                                           HangingQuitCase{"TrayThenSignal", true, SIGTERM, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two requests to exit at once (the tray's quit and a signal): the first one counts, and the
// application the shell holds once is released once.
TEST(QuitRequests, TheFirstOfTwoCountsAndReleasesOnce) {
  Child probe({VELMORA_BINARY_DIR "/tests/e2e/quit_probe", "4", "5"}, {{"G_DEBUG", "fatal-criticals"}});
  EXPECT_EQ(probe.wait(30s), 4) << probe.output();
  EXPECT_EQ(probe.output().find("CRITICAL"), std::string::npos) << probe.output();
}

}  // namespace
}  // namespace velmora::e2e
