/*
 * Starts a private KWin and a fake input helper as child processes and lets a test drive both. The
 * constructor brings them up in a fixed order and stops at the first step that fails, leaving up()
 * false, so callers check up() before anything else. Keys and pointer motion travel as text lines
 * to the helper, which answers each one. Questions about windows travel as generated JavaScript
 * loaded over D-Bus, and the answers are picked out of what KWin itself prints.
 */
#include "tests/e2e/kwin.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace velmora::e2e {

Kwin::Kwin(std::filesystem::path config_home, KwinOutputs outputs) {
  const auto dir = dir_.path();
  if (config_home.empty()) config_home = dir / "config";
  // The packaged binary carries a file capability that a test's process may not take on; a
  // copy has none.
  const auto binary = dir / "kwin_wayland";
  // This overload throws when the file can't be copied, so a machine without KWin fails here and
  // not through up().
  std::filesystem::copy_file("/usr/bin/kwin_wayland", binary);
  static std::atomic<int> started = 0;
  // The process id keeps parallel test programs apart and the counter keeps instances within one
  // apart: process 4321 gets velmora-kwin-4321-0, then velmora-kwin-4321-1.
  wayland_ = "velmora-kwin-" + std::to_string(::getpid()) + "-" + std::to_string(started++);
  const auto display_file = dir / "display";
  child_ = std::make_unique<Child>(
      std::vector<std::string>{binary.string(), "--virtual", "--xwayland", "--output-count", std::to_string(outputs.count),
                               "--width", std::to_string(outputs.width), "--height", std::to_string(outputs.height),
                               "--no-lockscreen", "--socket", wayland_,
                               "sh -c 'printf %s \"$DISPLAY\" >" + display_file.string() + "'"},
      std::map<std::string, std::string>{{"KWIN_WAYLAND_NO_PERMISSION_CHECKS", "1"},
                                         {"XDG_CONFIG_HOME", config_home.string()},
                                         {"WAYLAND_DISPLAY", ""},
                                         // What the tests' scripts print.
                                         {"QT_LOGGING_RULES", "kwin_scripting=true"}});
  // KWin starts its children once Xwayland is up, and owns its bus names by then.
  up_ = wait_until(
      [&] {
        x_display_ = read_file(display_file);
        return !x_display_.empty() && bus_name_owned("org.kde.KWin") && bus_name_owned("org.kde.kglobalaccel");
      },
      std::chrono::seconds(30));
  if (!up_) return;
  // KDE's global shortcuts are KWin's own, which sees the keys; a kglobalaccel5 that the bus
  // started for the name would not.
  const auto [asked, owner] = run_shell("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                                        "--method org.freedesktop.DBus.GetConnectionUnixProcessID org.kde.kglobalaccel 2>&1");
  // gdbus prints the reply as "(uint32 4321,)" and a newline, so the whole text is compared with
  // the child's pid.
  up_ = asked == 0 && owner == "(uint32 " + std::to_string(child_->pid()) + ",)\n";
  EXPECT_TRUE(up_) << "org.kde.kglobalaccel is not KWin's (pid " << child_->pid() << "): " << owner;
  if (!up_) return;
  // Started last because it connects to the socket KWin has opened. After an earlier return input_
  // stays null, which output() and input() check.
  input_ = std::make_unique<Child>(std::vector<std::string>{VELMORA_BINARY_DIR "/tests/e2e/fake_input"},
                                   std::map<std::string, std::string>{{"WAYLAND_DISPLAY", wayland_}});
  up_ = wait_until([&] { return input_->output().find("READY") != std::string::npos; }, std::chrono::seconds(10));
}

std::string Kwin::output() { return child_->output() + (input_ ? input_->output() : ""); }

void Kwin::input(const std::string& line) {
  // A fatal assertion leaves only this function; the caller's code carries on.
  ASSERT_TRUE(input_);
  EXPECT_TRUE(send_and_wait(*input_, line, "DONE", std::chrono::seconds(5))) << line << "\n" << input_->output();
}

void Kwin::keys(const std::string& verb, const std::vector<int>& codes) {
  std::ostringstream line;
  line << verb;
  // Left Ctrl, left Alt and Space become "down 29 56 57".
  for (int code : codes) line << ' ' << code;
  input(line.str());
}

void Kwin::move_pointer(int x, int y) { input("move " + std::to_string(x) + " " + std::to_string(y)); }

void Kwin::keys_down(const std::vector<int>& codes) { keys("down", codes); }
void Kwin::keys_up(const std::vector<int>& codes) { keys("up", codes); }

void Kwin::press(const std::vector<int>& codes) {
  keys_down(codes);
  std::vector<int> reversed(codes.rbegin(), codes.rend());
  keys_up(reversed);
}

std::vector<std::string> Kwin::script(const std::string& body) {
  const std::string name = "velmora-test-" + std::to_string(++scripts_);
  // KWin's output keeps growing, so the tag tells this run's lines from earlier ones. Its colon
  // stops "velmora-test-1" from matching "velmora-test-10".
  const std::string tag = name + ": ";
  const auto file = dir_.path() / (name + ".js");
  // The function wrapper keeps the body's constants out of the global scope. A body that throws
  // never reaches END, and the wait below then fails.
  std::ofstream(file) << "(function () {\n  const say = (text) => print(\"" << tag << "\" + text);\n"
                      << body << "\n  say(\"END\");\n})();\n";
  const std::string kwin = "gdbus call --session --dest org.kde.KWin --object-path ";
  const auto [loaded, id] = run_shell(kwin + "/Scripting --method org.kde.kwin.Scripting.loadScript '" + file.string() +
                                      "' " + name + " 2>&1");
  EXPECT_EQ(loaded, 0) << id;
  // The reply looks like "(3,)"; its digits form the object path "/3" of the loaded script.
  std::string number;
  for (char c : id)
    if (c >= '0' && c <= '9') number += c;
  const auto [ran, why] = run_shell(kwin + "/" + number + " --method org.kde.kwin.Script.run 2>&1");
  EXPECT_EQ(ran, 0) << why;
  EXPECT_TRUE(wait_until([&] { return child_->output().find(tag + "END") != std::string::npos; }, std::chrono::seconds(5)))
      << child_->output();
  run_shell(kwin + "/Scripting --method org.kde.kwin.Scripting.unloadScript " + name + " >/dev/null 2>&1");
  std::vector<std::string> lines;
  std::istringstream out(child_->output());
  for (std::string line; std::getline(out, line);) {
    // The tag is searched for anywhere in the line, since logging may put a prefix before it.
    const auto at = line.find(tag);
    if (at == std::string::npos) continue;
    if (line.substr(at + tag.size()) == "END") break;
    lines.push_back(line.substr(at + tag.size()));
  }
  return lines;
}

std::vector<KwinWindow> Kwin::windows() {
  std::vector<KwinWindow> found;
  // The alternatives after || cover KWin versions whose scripting API uses the older names. The
  // caption goes last because it may contain spaces.
  for (const std::string& line : script(
           "  const active = workspace.activeWindow || workspace.activeClient;\n"
           "  const all = workspace.stackingOrder || workspace.clientList();\n"
           "  for (let i = 0; i < all.length; ++i)\n"
           "    say([all[i].pid, all[i].layer, all[i].keepAbove ? 1 : 0, all[i] === active ? 1 : 0, all[i].caption].join(\"\\t\"));")) {
    std::istringstream fields(line);
    KwinWindow window;
    int above = 0, active = 0;
    fields >> window.pid >> window.layer >> above >> active;
    window.keep_above = above != 0;
    window.active = active != 0;
    // Skips the tab before the caption, then takes the rest of the line: "4321, 2, 0, 1, text
    // target", tab-separated, gives the caption "text target". An untitled window keeps an empty
    // one.
    std::getline(fields >> std::ws, window.caption);
    found.push_back(window);
  }
  return found;
}

std::string Kwin::active_caption() {
  for (const KwinWindow& window : windows())
    if (window.active) return window.caption;
  return "";
}

void Kwin::close_window(const std::string& caption) {
  std::string quoted;
  for (char c : caption) {
    // The caption lands inside a double-quoted JavaScript string, so a"b is written as a\"b.
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  // Returning means the close was requested; a window may take longer to go, so callers wait for
  // the effect they need.
  script("  const all = workspace.stackingOrder || workspace.clientList();\n  for (let i = 0; i < all.length; ++i)\n"
         "    if (all[i].caption === \"" + quoted + "\") all[i].closeWindow();");
}

}  // namespace velmora::e2e
