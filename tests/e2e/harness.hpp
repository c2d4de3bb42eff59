#pragma once
// Helpers for tests that run the real program: child processes with their own data
// folders, X window lookups, key presses through XTest, and D-Bus calls.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/common/testing/files.hpp"

namespace velmora::e2e {

class Child {
 public:
  // Runs `argv` with `env` added to this process's environment; stdout and stderr are kept.
  Child(std::vector<std::string> argv, std::map<std::string, std::string> env);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The exit code, or nothing when it is still running after `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  void terminate();
  std::string output();  // what it wrote so far
  void send(const std::string& line);  // a line on its standard input
  int pid() const { return pid_; }

 private:
  void drain(int timeout_ms);
  int pid_ = -1;
  int out_ = -1;
  int in_ = -1;
  std::string buffer_;
  std::optional<int> status_;
};

// Runs a shell command, giving its exit code and standard output.
std::pair<int, std::string> run_shell(const std::string& command);

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// How often `part` occurs in `text`.
std::size_t occurrences(const std::string& text, const std::string& part);
// Sends `line` to the child and waits until its output holds `answer` once more than before.
bool send_and_wait(Child& child, const std::string& line, const std::string& answer,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Whether a name on the session bus has an owner, asked without starting anything: the bus
// would start a desktop's own service for its name.
bool bus_name_owned(const std::string& name);

struct XWindowInfo {
  bool viewable = false;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool whole = true;  // no bounding shape cuts it down to less than its size
};
// The largest window titled `title` (the tray icon shares the product name).
std::optional<XWindowInfo> find_window(const std::string& title);
// Asks the window manager to close the largest window titled `title`, as its title bar's close
// button does; false when there is no such window.
bool close_window(const std::string& title);

// Holds the combination down for `hold`, then releases it (keys by X key symbol names).
void press_keys(const std::vector<std::string>& keysyms, std::chrono::milliseconds hold);

// A combination pressed while it lives, or until release(): a user holding a hotkey for as
// long as the test waits for what the program does meanwhile.
class HeldKeys {
 public:
  explicit HeldKeys(const std::vector<std::string>& keysyms);
  ~HeldKeys() { release(); }
  HeldKeys(const HeldKeys&) = delete;
  HeldKeys& operator=(const HeldKeys&) = delete;
  void release();

 private:
  void* display_ = nullptr;
  std::vector<unsigned> codes_;
};

// True when no other X client grabs the combination (exactly these modifiers) on the root window.
bool key_combination_free(const std::vector<std::string>& modifier_keysyms, const std::string& keysym);

// Another X client holding a key combination (with every lock-key variant) while it lives.
class KeyGrab {
 public:
  KeyGrab(const std::vector<std::string>& modifier_keysyms, const std::string& keysym);
  ~KeyGrab();
  bool held() const { return display_ != nullptr; }

 private:
  void* display_ = nullptr;
};

// The program's tray menu over D-Bus (its dbusmenu layout as gdbus prints it; "" when the
// menu is not there yet), its item labels in order, and a click on the item with a label.
std::string tray_menu_layout();
bool tray_menu_up();
std::vector<std::string> tray_menu_labels();
bool click_tray_item(const std::string& label);

// Waits until no program instance holds its name on the session bus (a previous test's
// instance may still be ending); false when one still does after `timeout`.
bool wait_for_no_instance(std::chrono::milliseconds timeout = std::chrono::seconds(10));

std::string read_file(const std::filesystem::path& path);

// The environment of the program under test in a desktop session: its data and settings under
// `home`, in plain English, its page's console lines in its output; and `session`'s variables.
std::map<std::string, std::string> program_env(const std::filesystem::path& home,
                                               std::map<std::string, std::string> session);

// The text target's answer to `request` ("get", "getimage" or "getprimary"), its whole line; "" when it
// gives none within `timeout`. The target has handled the X events that came before it.
std::string ask_clipboard(Child& target, const std::string& request,
                          std::chrono::milliseconds timeout = std::chrono::seconds(5));
// Asks again and again until the answer is `answer`; false when it is not within `timeout`.
bool wait_for_clipboard(Child& target, const std::string& request, const std::string& answer,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Generates the test model "base" that hears `sentence` in the program's data folder; the
// generator's exit code and output.
std::pair<int, std::string> make_test_model(const std::filesystem::path& data_dir, const std::string& sentence);
// The same, with the settings of a user who has onboarded with that model, speaks English and
// has no AI correction.
std::pair<int, std::string> prepare_dictation(const std::filesystem::path& data_dir, const std::string& sentence);

// The fields of a /proc stat file (a process's or a thread's) after the command name, numbered
// as in proc(5) from 3 on (state); empty once it has gone.
std::vector<std::string> stat_fields(const std::filesystem::path& stat_path);

// The parent of a running process, from /proc; none once it has gone (a zombie counts as gone).
std::optional<int> parent_of(int pid);

// The running processes whose parent is `pid`, and all of those below `root`.
std::vector<int> children_of(int pid);
std::set<int> descendants(int root);

}  // namespace velmora::e2e
