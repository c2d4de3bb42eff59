/*
 * Starts programs as child processes and watches them from outside: through their pipes, X windows
 * and key events, session bus calls and /proc. No thread collects a child's output; output() and
 * wait() pull it from the pipe into a buffer, so tests wait for text by polling through
 * wait_until. The X helpers open a connection per call or per object, and share one process-wide
 * error handler that is set before the first of these connections. The bus and tray helpers run
 * command line tools through run_shell and search the printed text, so they depend on how those
 * tools lay out their output.
 */
#include "tests/e2e/harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>

extern char** environ;

namespace velmora::e2e {

Child::Child(std::vector<std::string> argv, std::map<std::string, std::string> env) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    // Splits at the first '=', so a value may hold more of them: "A=b=c" gives A the value "b=c".
    const auto eq = entry.find('=');
    if (eq != std::string::npos) all[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // The caller's variables go in last and replace inherited ones of the same name.
  for (auto& [k, v] : env) all[k] = v;
  std::vector<std::string> env_strings;
  for (auto& [k, v] : all) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // envp points into the strings of env_strings, which must be complete by now: a later push_back
  // could move them and leave the pointers dangling.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);

  int pipe_fds[2];
  int input_fds[2];
  // O_CLOEXEC keeps these descriptors out of every spawned program. The dup2 actions below make
  // copies without that flag, so the child gets just its 0, 1 and 2.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0 || ::pipe2(input_fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input_fds[0], 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  // posix_spawn does not search PATH, so argv[0] has to be a path to the program. A failure shows
  // as pid() == -1.
  if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  ::close(input_fds[0]);
  // The parent's copies of the child's ends are closed by now; while one stayed open here, reading
  // out_ could not reach end of file.
  out_ = pipe_fds[0];
  in_ = input_fds[1];
}

void Child::send(const std::string& line) {
  if (in_ < 0) return;
  const std::string text = line + "\n";
  (void)!::write(in_, text.data(), text.size());
}

// Asks with SIGTERM first and uses SIGKILL if the child is still there after five seconds, so a
// failed test leaves no program running.
Child::~Child() {
  if (pid_ > 0 && !status_) {
    terminate();
    if (!wait(std::chrono::seconds(5))) {
      ::kill(pid_, SIGKILL);
      // Reaps the killed child, which would otherwise stay a zombie.
      wait(std::chrono::seconds(5));
    }
  }
  if (out_ >= 0) ::close(out_);
  if (in_ >= 0) ::close(in_);
}

// Waits up to timeout_ms for the first piece of output, then takes what is ready without waiting
// again. At end of file it closes out_ and sets it to -1, which turns later calls into no-ops.
void Child::drain(int timeout_ms) {
  if (out_ < 0) return;
  pollfd p{out_, POLLIN, 0};
  while (::poll(&p, 1, timeout_ms) > 0) {
    char buf[4096];
    const ssize_t n = ::read(out_, buf, sizeof buf);
    // poll also returns when the writing side has hung up; read then gives 0.
    if (n <= 0) {
      ::close(out_);
      out_ = -1;
      return;
    }
    buffer_.append(buf, static_cast<std::size_t>(n));
    timeout_ms = 0;
  }
}

// Keeps draining while it waits, since a child that fills the pipe would block in its write and
// not exit. The result is stored in status_, because a child can be reaped only once.
std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    drain(20);
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // Picks up what the child wrote between the last drain and its exit.
      drain(50);
      // Death by a signal is reported as a shell does: SIGKILL (9) gives 137, SIGTERM (15) gives
      // 143.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    // Checked after waitpid, so a timeout of 0 still looks once.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
  }
}

void Child::terminate() {
  // Once the child is reaped its pid may belong to another process, hence the check of status_.
  if (pid_ > 0 && !status_) ::kill(pid_, SIGTERM);
}

std::string Child::output() {
  drain(0);
  return buffer_;
}

// Standard error is not captured unless the command redirects it with 2>&1. The code is -1 when
// the shell cannot be started or ends by a signal.
std::pair<int, std::string> run_shell(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {-1, {}};
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A last look, for a change during the final sleep; it also means that a timeout of 0 tests the
  // condition once.
  return condition();
}

namespace {
XErrorHandler earlier_error_handler = nullptr;

// The windows of programs that other tests run come and go while a test walks the window
// tree; a request about one that has just gone must not end the test process (Xlib's own
// handler exits, leaving the test's program running).
int ignore_vanished_windows(Display* d, XErrorEvent* e) {
  if (e->error_code == BadWindow || e->error_code == BadDrawable) return 0;
  return earlier_error_handler ? earlier_error_handler(d, e) : 0;
}

Display* open_display() {
  static std::once_flag installed;
  // The handler is global to the process. Setting it a second time would store
  // ignore_vanished_windows as its own earlier handler, and any other error would then recurse
  // without end.
  std::call_once(installed, [] { earlier_error_handler = XSetErrorHandler(ignore_vanished_windows); });
  return XOpenDisplay(nullptr);
}

// Closes its connection at the end of the scope. d is null when no display can be opened, so users
// check it first.
struct DisplayHandle {
  Display* d = open_display();
  ~DisplayHandle() {
    if (d) XCloseDisplay(d);
  }
};

// The window's title: the UTF-8 _NET_WM_NAME that GTK sets, else the Latin-1 WM_NAME.
std::optional<std::string> title_of(Display* d, ::Window w) {
  const Atom name = XInternAtom(d, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length counts 32-bit units, so up to 4096 bytes are read. A missing property also returns
  // Success but leaves data null, which leads on to WM_NAME.
  if (XGetWindowProperty(d, w, name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    std::string title(reinterpret_cast<char*>(data), count);
    XFree(data);
    return title;
  }
  char* latin1 = nullptr;
  if (!XFetchName(d, w, &latin1) || !latin1) return std::nullopt;
  std::string title(latin1);
  XFree(latin1);
  return title;
}

// Walks the tree below w depth first, carrying the best match so far through the recursion;
// best_id is set together with best, so the two name the same window.
void search(Display* d, ::Window w, const std::string& title, std::optional<XWindowInfo>& best,
            ::Window* best_id = nullptr) {
  XWindowAttributes a{};
  if (title_of(d, w) == title && XGetWindowAttributes(d, w, &a)) {
    int x = 0, y = 0;
    ::Window child;
    // The position in the attributes is relative to the parent, which may be a window manager's
    // frame; this gives root coordinates.
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    Bool bounding = False, clip = False;
    int bx = 0, by = 0, cx = 0, cy = 0;
    unsigned bw = 0, bh = 0, cw = 0, ch = 0;
    XShapeQueryExtents(d, w, &bounding, &bx, &by, &bw, &bh, &clip, &cx, &cy, &cw, &ch);
    // Compares just the extents of the bounding shape: for a window 300 wide, bx = 0 with bw = 280
    // is not whole.
    const bool whole = !bounding || (bx <= 0 && by <= 0 && static_cast<int>(bw) + bx >= a.width &&
                                     static_cast<int>(bh) + by >= a.height);
    // A strict comparison, so of equally large windows the first one found stays.
    if (!best || a.width * a.height > best->width * best->height) {
      best = XWindowInfo{a.map_state == IsViewable, x, y, a.width, a.height, whole};
      if (best_id) *best_id = w;
    }
  }
  ::Window root, parent, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &count)) return;
  for (unsigned i = 0; i < count; ++i) search(d, children[i], title, best, best_id);
  if (children) XFree(children);
}
}  // namespace

std::optional<XWindowInfo> find_window(const std::string& title) {
  DisplayHandle display;
  if (!display.d) return std::nullopt;
  std::optional<XWindowInfo> best;
  search(display.d, DefaultRootWindow(display.d), title, best);
  return best;
}

bool close_window(const std::string& title) {
  DisplayHandle display;
  if (!display.d) return false;
  std::optional<XWindowInfo> best;
  ::Window id = 0;
  search(display.d, DefaultRootWindow(display.d), title, best, &id);
  if (!best) return false;
  // The request a pager or a task bar sends (EWMH _NET_CLOSE_WINDOW); the window manager
  // passes it on to the window as its own close button would.
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = id;
  event.xclient.message_type = XInternAtom(display.d, "_NET_CLOSE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = CurrentTime;
  event.xclient.data.l[1] = 2;  // from a pager: the user asked
  // Goes to the root window with the masks a window manager listens on; the window to close is
  // named inside the event.
  XSendEvent(display.d, DefaultRootWindow(display.d), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
  // Makes sure the server has the request before the connection closes. The true below means that
  // it was sent, not that the window has gone.
  XSync(display.d, False);
  return true;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // Advances by one character, so overlapping matches count: "aa" occurs twice in "aaa".
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

bool send_and_wait(Child& child, const std::string& line, const std::string& answer,
                   std::chrono::milliseconds timeout) {
  // Counted before sending, so a quick answer is not missed and equal answers from earlier
  // requests do not count.
  const std::size_t before = occurrences(child.output(), answer);
  child.send(line);
  return wait_until([&] { return occurrences(child.output(), answer) > before; }, timeout);
}

bool bus_name_owned(const std::string& name) {
  // A failed call prints an error text, which 2>&1 brings into the comparison, and so gives false.
  return run_shell("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method "
                   "org.freedesktop.DBus.NameHasOwner " + name + " 2>&1").second == "(true,)\n";
}

void press_keys(const std::vector<std::string>& keysyms, std::chrono::milliseconds hold) {
  HeldKeys held(keysyms);
  std::this_thread::sleep_for(hold);
}

// Presses the keys in the order given, so modifiers belong first. The flush and pause after each
// key make them arrive as separate events.
HeldKeys::HeldKeys(const std::vector<std::string>& keysyms) {
  Display* d = open_display();
  if (!d) return;
  display_ = d;
  for (const auto& name : keysyms) codes_.push_back(XKeysymToKeycode(d, XStringToKeysym(name.c_str())));
  for (auto c : codes_) {
    XTestFakeKeyEvent(d, c, True, CurrentTime);
    XFlush(d);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  XSync(d, False);
}

// Lets go in reverse order, the modifiers last. Clearing display_ makes a second call harmless, as
// when the destructor runs after an explicit release().
void HeldKeys::release() {
  auto* d = static_cast<Display*>(display_);
  if (!d) return;
  for (auto it = codes_.rbegin(); it != codes_.rend(); ++it) {
    XTestFakeKeyEvent(d, *it, False, CurrentTime);
    XFlush(d);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  XSync(d, False);
  XCloseDisplay(d);
  display_ = nullptr;
}

namespace {
// Matches by prefix, so "Control_L" and "Control_R" both give ControlMask; names of other keys add
// nothing.
unsigned modifier_mask(const std::vector<std::string>& modifier_keysyms) {
  unsigned mods = 0;
  for (const auto& m : modifier_keysyms) {
    if (m.rfind("Control", 0) == 0) mods |= ControlMask;
    if (m.rfind("Alt", 0) == 0) mods |= Mod1Mask;
    if (m.rfind("Shift", 0) == 0) mods |= ShiftMask;
    if (m.rfind("Super", 0) == 0) mods |= Mod4Mask;
  }
  return mods;
}

// An X error handler takes no user data, so the result comes back through this global;
// key_combination_free must not run on two threads at once.
bool grab_refused = false;
int note_refused_grab(Display* d, XErrorEvent* e) {
  if (e->error_code == BadAccess) {
    grab_refused = true;
    return 0;
  }
  return ignore_vanished_windows(d, e);
}
}  // namespace

// Tries to grab the combination itself: the server answers BadAccess if another client has it.
// Without a display the result is false.
bool key_combination_free(const std::vector<std::string>& modifier_keysyms, const std::string& keysym) {
  DisplayHandle display;
  if (!display.d) return false;
  const KeyCode code = XKeysymToKeycode(display.d, XStringToKeysym(keysym.c_str()));
  grab_refused = false;
  const XErrorHandler before = XSetErrorHandler(note_refused_grab);
  XGrabKey(display.d, code, modifier_mask(modifier_keysyms), DefaultRootWindow(display.d), False, GrabModeAsync,
           GrabModeAsync);
  // Errors arrive asynchronously. This waits for the server's reply while note_refused_grab is
  // still set; later, the error would go to the restored handler.
  XSync(display.d, False);
  XSetErrorHandler(before);
  return !grab_refused;  // the grab goes with the connection
}

KeyGrab::KeyGrab(const std::vector<std::string>& modifier_keysyms, const std::string& keysym) {
  Display* d = open_display();
  if (!d) return;
  const unsigned mods = modifier_mask(modifier_keysyms);
  const KeyCode code = XKeysymToKeycode(d, XStringToKeysym(keysym.c_str()));
  // A grab matches the exact modifier state, so Caps Lock and Num Lock each need variants:
  // Control+Alt (mask 12) is grabbed as 12, 14, 28 and 30.
  for (unsigned lock : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
    XGrabKey(d, code, mods | lock, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
  XSync(d, False);
  // The connection stays open because the grabs last only as long as it does; the destructor
  // closes it to give them up.
  display_ = d;
}

KeyGrab::~KeyGrab() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

namespace {
const std::string kMenuCall =
    "gdbus call --session --dest dev.brannock.mirel --object-path /org/ayatana/NotificationItem/tray/Menu ";
}

std::string tray_menu_layout() {
  // Asks for the tree from the root item 0, to any depth (-1), with all properties ([]). The "--"
  // stops gdbus from reading -1 as an option.
  auto [rc, out] = run_shell(kMenuCall + "--method com.canonical.dbusmenu.GetLayout 0 -- -1 '[]' 2>/dev/null");
  return rc == 0 ? out : std::string();
}

bool tray_menu_up() { return !tray_menu_layout().empty(); }

std::vector<std::string> tray_menu_labels() {
  const std::string layout = tray_menu_layout();
  std::vector<std::string> labels;
  const std::regex label("'label': <'([^']*)'>");
  for (auto it = std::sregex_iterator(layout.begin(), layout.end(), label); it != std::sregex_iterator(); ++it)
    labels.push_back((*it)[1].str());
  return labels;
}

// Finds the label, then goes back to the nearest "<(", which opens that item's entry; the id runs
// from there to the comma. "<(5, {'label': <'Quit'>}" gives 5.
bool click_tray_item(const std::string& label) {
  const std::string layout = tray_menu_layout();
  const auto at = layout.find("'label': <'" + label + "'>");
  if (at == std::string::npos) return false;
  const auto item = layout.rfind("<(", at);
  if (item == std::string::npos) return false;
  const std::string id = layout.substr(item + 2, layout.find(',', item) - item - 2);
  return run_shell(kMenuCall + "--method com.canonical.dbusmenu.Event " + id + " clicked '<0>' 0 >/dev/null 2>&1").first == 0;
}

bool wait_for_no_instance(std::chrono::milliseconds timeout) {
  return wait_until(
      [] {
        // A failed dbus-send prints no "boolean true" either and counts as no instance.
        return run_shell("dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
                         "org.freedesktop.DBus.NameHasOwner string:dev.brannock.mirel 2>/dev/null")
                   .second.find("boolean true") == std::string::npos;
      },
      timeout);
}

std::string ask_clipboard(Child& target, const std::string& request, std::chrono::milliseconds timeout) {
  const std::string kind = request == "get" ? "CLIP" : request == "getprimary" ? "PRIMARY" : "IMAGE";
  // Output before this offset belongs to earlier requests and is not searched.
  const std::size_t from = target.output().size();
  target.send(request);
  std::string line;
  wait_until(
      [&] {
        const std::string out = target.output();
        for (auto at = out.find(kind, from); at != std::string::npos; at = out.find(kind, at + 1)) {
          const auto end = out.find('\n', at);
          // Accepts the word just at the start of a line, and only once its newline has arrived,
          // so a half-read answer is not returned.
          if ((at == 0 || out[at - 1] == '\n') && end != std::string::npos) {
            line = out.substr(at, end - at);
            return true;
          }
        }
        return false;
      },
      timeout);
  return line;
}

bool wait_for_clipboard(Child& target, const std::string& request, const std::string& answer,
                        std::chrono::milliseconds timeout) {
  // Each round sends a new request and may wait for ask_clipboard's own timeout, so the call can
  // last longer than `timeout`.
  return wait_until([&] { return ask_clipboard(target, request) == answer; }, timeout);
}

std::map<std::string, std::string> program_env(const std::filesystem::path& home,
                                               std::map<std::string, std::string> session) {
  // insert leaves existing keys alone, so a variable in `session` wins over these defaults.
  session.insert({{"XDG_DATA_HOME", (home / "data").string()},
                  {"XDG_CONFIG_HOME", (home / "config").string()},
                  {"LANG", "C.UTF-8"},
                  {"VELMORA_WEBVIEW_CONSOLE", "1"}});
  return session;
}

// A file that cannot be opened gives "", which stat_fields relies on for processes that have gone.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::pair<int, std::string> make_test_model(const std::filesystem::path& data_dir, const std::string& sentence) {
  // The sentence stands between single quotes in the shell command, so it must not hold one
  // itself.
  return run_shell(std::string(VELMORA_BINARY_DIR "/tests/e2e/make_test_model ") + (data_dir / "models").string() +
                   " base '" + sentence + "'");
}

std::pair<int, std::string> prepare_dictation(const std::filesystem::path& data_dir, const std::string& sentence) {
  std::filesystem::create_directories(data_dir);
  // The temporary stream closes at the end of this statement, so the settings are on file before
  // the model is made.
  std::ofstream(data_dir / "settings.json")
      << R"({"settings":{"correct":false,"language":"en","model":"base","onboarded":true}})";
  return make_test_model(data_dir, sentence);
}

namespace {

// pid → parent of every running process.
std::map<int, int> process_parents() {
  std::map<int, int> parents;
  std::error_code ec;
  // The error_code forms end the loop on a failure instead of throwing.
  for (auto it = std::filesystem::directory_iterator("/proc", ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int pid = std::stoi(name);
    // A process may end between the listing and this read; it is then left out, as are zombies.
    if (auto ppid = parent_of(pid)) parents[pid] = *ppid;
  }
  return parents;
}

}  // namespace

std::vector<std::string> stat_fields(const std::filesystem::path& stat_path) {
  // "pid (comm) state ppid ...": the name may hold spaces and parentheses, so read after the last ')'.
  const std::string stat = read_file(stat_path);
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream rest(stat.substr(close + 1));
  // Three placeholders make the index equal the proc(5) number: "42 (a b) S 7" gives fields[3] =
  // "S" and fields[4] = "7".
  std::vector<std::string> fields{"", "", ""};
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

std::optional<int> parent_of(int pid) {
  const auto fields = stat_fields("/proc/" + std::to_string(pid) + "/stat");
  if (fields.size() <= 4 || fields[3] == "Z") return std::nullopt;
  return std::stoi(fields[4]);
}

std::vector<int> children_of(int pid) {
  std::vector<int> out;
  for (const auto& [child, parent] : process_parents())
    if (parent == pid) out.push_back(child);
  return out;
}

// Works on one snapshot and repeats until a pass adds nothing, as a child's pid can be lower than
// its parent's. With 5 under 9 and 9 under root 1, the first pass finds 9, the second 5, and the
// third ends the loop.
std::set<int> descendants(int root) {
  const auto parents = process_parents();
  std::set<int> found{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, ppid] : parents)
      if (found.count(ppid) && found.insert(pid).second) grew = true;
  }
  found.erase(root);
  return found;
}

}  // namespace velmora::e2e
