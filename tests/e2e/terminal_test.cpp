// Dictations into Debian's terminals: xterm and Xfce's terminal in the X11 session, foot
// natively on sway. The shell in the terminal tells what reached its prompt: a key the user
// presses (Ctrl+T) has it write the line being edited to a file, and each command it runs goes
// to its history file.
#include <fstream>
#include <iostream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/devices/foreground_window.hpp"
#include "shell/devices/linux/wlr_data_control_clipboard.hpp"
#include "tests/e2e/harness.hpp"
#include "tests/e2e/overlay_page.hpp"
#include "tests/e2e/sway.hpp"
#include "tests/e2e/users_clipboard.hpp"

namespace velmora::e2e {
namespace {

using namespace std::chrono_literals;

const std::string kSentence = "Hello from the test model.";

// An interactive bash whose prompt and history are files the test reads.
class Shell {
 public:
  Shell() {
    std::ofstream(dir_.path() / "rc") << "PS1='$ '\n"
                                      << "HISTFILE='" << file("history") << "'\n"
                                      << "HISTSIZE=100\n"
                                      << "PROMPT_COMMAND='history -a; echo >>\"" << file("prompts") << "\"'\n"
                                      << "bind -x '\"\\C-t\": printf \"%s\\n\" \"$READLINE_LINE\" >\"" << file("line.new")
                                      << "\" && mv \"" << file("line.new") << "\" \"" << file("line") << "\"'\n";
  }
  std::vector<std::string> command() const { return {"bash", "--noprofile", "--rcfile", file("rc"), "-i"}; }
  bool prompted() const { return !read_file(file("prompts")).empty(); }
  // The commands it has run, one a line.
  std::string history() const { return read_file(file("history")); }
  // The line at the prompt, as the shell has it once the user presses Ctrl+T; none when the
  // key does not reach the shell as itself.
  std::optional<std::string> edited_line() const {
    std::filesystem::remove(file("line"));
    press_keys({"Control_L", "t"}, 30ms);
    std::string line;
    if (!wait_until([&] { return !(line = read_file(file("line"))).empty(); }, 2s)) return std::nullopt;
    return line.substr(0, line.size() - 1);
  }

 private:
  std::string file(const std::string& name) const { return (dir_.path() / name).string(); }
  test_support::TempFolder dir_{"velmora-shell"};
};

struct Terminal {
  std::string name;
  std::string id;                       // what the program names it
  std::vector<std::string> launch;      // the terminal's command, the shell's command after it
  bool enter = false;                   // its Enter rule: the default one (on), else one that is off
};
void PrintTo(const Terminal& t, std::ostream* out) { *out << t.name; }

nlohmann::json settings_for(const Terminal& t) {
  nlohmann::json s{{"onboarded", true}, {"model", "base"}, {"correct", false}, {"language", "en"}};
  if (!t.enter) s["appRules"] = nlohmann::json::array({{{"id", t.id}, {"name", t.name}, {"enter", false}}});
  return s;
}

std::vector<std::string> launch_line(const Terminal& t, const Shell& shell) {
  std::vector<std::string> argv = t.launch;
  for (const auto& word : shell.command()) argv.push_back(word);
  return argv;
}

// The insert_ms field of the last timing line, and its application.
std::pair<std::string, std::string> last_timing(const std::filesystem::path& data_dir) {
  const std::string timings = read_file(data_dir / "logs" / "timings.csv");
  std::vector<std::string> fields;
  const auto row_start = timings.rfind('\n', timings.size() >= 2 ? timings.size() - 2 : 0);
  std::string row = timings.substr(row_start == std::string::npos ? 0 : row_start + 1);
  if (!row.empty() && row.back() == '\n') row.pop_back();
  for (std::size_t at = 0;;) {
    const auto comma = row.find(',', at);
    fields.push_back(row.substr(at, comma - at));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  if (fields.size() != 8) return {"", timings};
  return {fields[5], fields[7]};
}

class TerminalDictation : public ::testing::TestWithParam<Terminal> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(wait_for_no_instance());
    std::filesystem::create_directories(data_dir());
    auto [rc, out] = make_test_model(data_dir(), kSentence);
    ASSERT_EQ(rc, 0) << out;
    std::ofstream(data_dir() / "settings.json") << nlohmann::json{{"settings", settings_for(GetParam())}}.dump();
  }
  std::filesystem::path data_dir() const { return home.path() / "data" / "dev.brannock.mirel"; }

  // The user's next keys after the dictation: with the terminal's Enter rule the command has
  // run; without it the text waits at the prompt and the user's Return runs it. Then the tray
  // pastes the dictation again, and the user runs that too.
  void check_the_prompt(Child& program, const Shell& shell) {
    const Terminal& t = GetParam();
    const std::string inserted = "event overlay: {\"state\":\"inserted\",\"words\":5,\"enter\":" +
                                 std::string(t.enter ? "true" : "false");
    ASSERT_TRUE(wait_until([&] { return program.output().find(inserted) != std::string::npos; }, 60s)) << program.output();
    if (t.enter) {
      EXPECT_TRUE(wait_until([&] { return shell.history() == kSentence + "\n"; }, 10s)) << shell.history();
      EXPECT_EQ(shell.edited_line(), "") << "the next key after the dictation";
    } else {
      std::optional<std::string> line;
      EXPECT_TRUE(wait_until([&] { return (line = shell.edited_line()) == kSentence; }, 10s))
          << (line ? *line : "(the user's key did not reach the shell)");
      press_keys({"Return"}, 30ms);
      EXPECT_TRUE(wait_until([&] { return shell.history() == kSentence + "\n"; }, 10s)) << shell.history();

      ASSERT_TRUE(click_tray_item("Paste last dictation")) << tray_menu_layout();
      EXPECT_TRUE(wait_until([&] { return (line = shell.edited_line()) == kSentence; }, 10s))
          << (line ? *line : "(the user's key did not reach the shell)");
      press_keys({"Return"}, 30ms);
      EXPECT_TRUE(wait_until([&] { return shell.history() == kSentence + "\n" + kSentence + "\n"; }, 10s)) << shell.history();
    }
  }

  void check_the_timing_line() {
    const auto [insert_ms, app] = last_timing(data_dir());
    EXPECT_EQ(app, GetParam().id);
    std::cout << "insert_ms " << GetParam().name << " " << insert_ms << std::endl;
  }

  test_support::TempFolder home{"velmora-e2e"};
};

class X11Terminal : public TerminalDictation {};

TEST_P(X11Terminal, TheDictationArrivesAtThePrompt) {
  const Terminal& t = GetParam();
  // The user's clipboard and selection, held by another application.
  Child owner({VELMORA_BINARY_DIR "/tests/e2e/text_target"}, {});
  ASSERT_TRUE(wait_until([&] { return owner.output().find("READY") != std::string::npos; }, 10s));
  ASSERT_TRUE(send_and_wait(owner, "set what the user had copied", "SET\n"));
  ASSERT_TRUE(send_and_wait(owner, "select what the user had selected", "SELECTED\n"));

  Shell shell;
  Child terminal(launch_line(t, shell), {});
  ASSERT_TRUE(wait_until([&] { return shell.prompted(); }, 20s)) << terminal.output();
  ASSERT_TRUE(wait_until([&] {
    const auto exe = devices::foreground_executable();
    return exe && exe->filename() == t.id;
  }, 10s)) << "the terminal never had the focus";

  Child program({VELMORA_BINARY_DIR "/velmora"}, program_env(home.path(), {}));
  ASSERT_TRUE(wait_until(&tray_menu_up, 30s)) << program.output();
  wait_for_overlay_page(program);
  hold_while_speaking(program);
  check_the_prompt(program, shell);

  EXPECT_TRUE(wait_for_clipboard(owner, "get", "CLIP what the user had copied")) << owner.output();
  EXPECT_TRUE(wait_for_clipboard(owner, "getprimary", "PRIMARY what the user had selected")) << owner.output();
  check_the_timing_line();
  program.terminate();
  EXPECT_EQ(program.wait(20s), 0) << program.output();
}

INSTANTIATE_TEST_SUITE_P(
    Debian, X11Terminal,
    ::testing::Values(Terminal{"xterm", "xterm", {"/usr/bin/xterm", "-e"}, false},
                      Terminal{"xterm_enter", "xterm", {"/usr/bin/xterm", "-e"}, true},
                      Terminal{"xfce4_terminal", "xfce4-terminal", {"/usr/bin/xfce4-terminal", "--disable-server", "-x"}, false},
                      Terminal{"xfce4_terminal_enter", "xfce4-terminal", {"/usr/bin/xfce4-terminal", "--disable-server", "-x"}, true}),
    [](const auto& info) { return info.param.name; });

class SwayTerminal : public TerminalDictation {
 protected:
  void TearDown() override { unsetenv("WAYLAND_DISPLAY"); }
};

// foot, a native Wayland terminal, on sway nested in the test's X server (whose keys it gets).
TEST_P(SwayTerminal, TheDictationArrivesAtThePrompt) {
  const Terminal& t = GetParam();
  Sway sway({.nested = true, .xwayland = true});
  ASSERT_TRUE(sway.up()) << sway.output();
  setenv("WAYLAND_DISPLAY", sway.wayland().c_str(), 1);

  Shell shell;
  Child terminal(launch_line(t, shell), {{"WAYLAND_DISPLAY", sway.wayland()}});
  ASSERT_TRUE(wait_until([&] { return shell.prompted(); }, 20s)) << terminal.output();
  ASSERT_TRUE(wait_until([&] { return sway.views() == std::vector<std::string>{"foot*"}; }, 10s)) << terminal.output();

  auto users = devices::DataControlClipboard::connect();
  ASSERT_TRUE(users) << users.error();
  ASSERT_TRUE(users.value()->restore(kUsersClipboard));

  Child program({VELMORA_BINARY_DIR "/tests/e2e/hotkeys_probe"},
                program_env(home.path(), {{"WAYLAND_DISPLAY", sway.wayland()},
                                          {"DISPLAY", sway.x_display()},
                                          {"SWAYSOCK", sway.ipc_socket()}}));
  ASSERT_TRUE(wait_until(&tray_menu_up, 30s)) << program.output();
  wait_for_overlay_page(program);
  bind_hold_hotkey(sway, program.output());
  hold_while_speaking(program);
  check_the_prompt(program, shell);

  Result<devices::ClipboardContent> now = fail("not read");
  EXPECT_TRUE(wait_until([&] {
    now = users.value()->save();
    return now && *now == kUsersClipboard;
  }, 10s)) << (now ? describe(*now) : now.error());
  program.terminate();
  EXPECT_EQ(program.wait(20s), 0) << program.output();
  check_the_timing_line();
}

INSTANTIATE_TEST_SUITE_P(Debian, SwayTerminal,
                         ::testing::Values(Terminal{"foot", "foot", {"/usr/bin/foot"}, false},
                                           Terminal{"foot_enter", "foot", {"/usr/bin/foot"}, true}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velmora::e2e
