// The whole program under the headless session: windows, tray, single instance, hotkeys,
// settings written by tray choices, and the log file.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <optional>

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/e2e/harness.hpp"
#include "tests/e2e/overlay_page.hpp"
#include "tests/e2e/screen.hpp"

namespace velmora::e2e {
namespace {

using namespace std::chrono_literals;

const std::string kProgram = VELMORA_BINARY_DIR "/velmora";

class Program : public ::testing::Test {
 protected:
  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) const {
    std::map<std::string, std::string> e{{"XDG_DATA_HOME", (home.path() / "data").string()},
                                         {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                                         {"LANG", "C.UTF-8"}};
    for (auto& [k, v] : extra) e[k] = v;
    return e;
  }
  std::filesystem::path data_dir() const { return home.path() / "data" / "dev.brannock.mirel"; }
  std::filesystem::path store() const { return data_dir() / "settings.json"; }
  void write_store(const nlohmann::json& value) const {
    std::filesystem::create_directories(data_dir());
    std::ofstream(store()) << value.dump();
  }
  std::unique_ptr<Child> start(std::map<std::string, std::string> extra = {}, const std::string& program = kProgram) {
    EXPECT_TRUE(wait_for_no_instance());
    auto child = std::make_unique<Child>(std::vector<std::string>{program}, env(std::move(extra)));
    // Ready once the tray menu answers on the bus.
    EXPECT_TRUE(wait_until(&tray_menu_up, 30s)) << child->output();
    return child;
  }
  std::optional<bool> stored_enter() const {
    auto value = nlohmann::json::parse(read_file(store()), nullptr, false);
    if (!value.is_object() || !value.contains("settings")) return std::nullopt;
    const auto& settings = value["settings"];
    if (!settings.contains("enterDefault") || !settings["enterDefault"].is_boolean()) return std::nullopt;
    return settings["enterDefault"].get<bool>();
  }
  static std::string menu_layout() { return tray_menu_layout(); }
  static void click_menu(const std::string& label) { ASSERT_TRUE(click_tray_item(label)) << tray_menu_layout(); }

  test_support::TempFolder home{"velmora-e2e"};
};

TEST_F(Program, FirstStartShowsMainWindowOverlayAndTray) {
  auto app = start();
  ASSERT_TRUE(wait_until([] { auto w = find_window("Velmora"); return w && w->viewable; }, 20s));
  // Hidden, once the frame it paints unseen at start is done.
  EXPECT_TRUE(wait_until([] { auto w = find_window("Velmora overlay"); return w && !w->viewable; }, 5s));
  auto overlay = find_window("Velmora overlay");
  ASSERT_TRUE(overlay.has_value());
  EXPECT_EQ(overlay->width, 248);
  EXPECT_EQ(overlay->height, 48);
  EXPECT_EQ(tray_menu_labels(),
            (std::vector<std::string>{"Copy last dictation", "Paste last dictation", "Press Enter after dictating",
                                      "Correct the text", "Settings\u2026", "Send feedback\u2026",
                                      "Check for updates", "Quit Velmora"}));
  click_menu("Quit Velmora");
  EXPECT_EQ(app->wait(20s), 0) << app->output();

  // Every line of the log file has the layout [date][time][target][LEVEL] message.
  const std::string log = read_file(data_dir() / "logs" / "Velmora.log");
  std::istringstream lines(log);
  std::regex layout(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[[a-z_:]+\]\[(INFO|WARN|ERROR|DEBUG)\] .*)");
  for (std::string line; std::getline(lines, line);) EXPECT_TRUE(std::regex_match(line, layout)) << line;
  EXPECT_FALSE(std::filesystem::exists(home.path() / "config" / "autostart" / "Velmora.desktop"));
}

TEST_F(Program, TrayTalksDutchUnderADutchLang) {
  auto app = start({{"LANG", "nl_NL.UTF-8"}});
  const auto labels = tray_menu_labels();
  ASSERT_EQ(labels.size(), 8u);
  EXPECT_EQ(labels[0], "Laatste dictaat kopi\u00EBren");
  EXPECT_EQ(labels[7], "Velmora afsluiten");
}

// Folders and files left open to other users by an earlier version are closed at start: the
// log names the applications dictated into, and the page's local storage holds unsent feedback.
TEST_F(Program, StartKeepsTheDataFolderForTheUserAlone) {
  const auto local_storage = data_dir() / "webview" / "localstorage";
  std::filesystem::create_directories(local_storage);
  std::filesystem::create_directories(data_dir() / "logs");
  std::ofstream(local_storage / "app_velmora_0.localstorage") << "queue";
  std::ofstream(data_dir() / "logs" / "Velmora.log") << "an earlier line\n";
  for (const auto& folder : {data_dir(), data_dir() / "logs", data_dir() / "webview", local_storage})
    ::chmod(folder.c_str(), 0755);
  ::chmod((local_storage / "app_velmora_0.localstorage").c_str(), 0644);
  ::chmod((data_dir() / "logs" / "Velmora.log").c_str(), 0644);

  auto app = start();
  ASSERT_TRUE(wait_until([] { auto w = find_window("Velmora"); return w && w->viewable; }, 20s));
  const auto mode_of = [](const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
  };
  EXPECT_EQ(mode_of(data_dir()), 0700u);
  EXPECT_EQ(mode_of(data_dir() / "logs"), 0700u);
  EXPECT_EQ(mode_of(data_dir() / "logs" / "Velmora.log"), 0600u);
  EXPECT_EQ(mode_of(data_dir() / "webview"), 0700u);
  EXPECT_EQ(mode_of(local_storage), 0700u);
  EXPECT_EQ(mode_of(local_storage / "app_velmora_0.localstorage"), 0600u);
}

TEST_F(Program, OnboardedStartStaysHiddenUntilASecondLaunch) {
  write_store({{"settings", {{"onboarded", true}}}});
  auto app = start({{"VELMORA_WEBVIEW_CONSOLE", "1"}});
  // Once the pages have loaded and got their first events.
  wait_for_overlay_page(*app);
  auto main = find_window("Velmora");
  ASSERT_TRUE(main.has_value());
  EXPECT_FALSE(main->viewable);

  Child second({kProgram}, env());
  EXPECT_EQ(second.wait(20s), 0) << second.output();
  EXPECT_TRUE(wait_until([] { auto w = find_window("Velmora"); return w && w->viewable; }, 10s));
}

TEST_F(Program, EnterFromTheTrayIsSavedAnnouncedAndQuitEndsWithZero) {
  auto app = start({{"VELMORA_WEBVIEW_CONSOLE", "1"}});
  const std::string announced = "event settings-changed in main: ";
  const auto announcements = [&] {
    const std::string out = app->output();
    std::size_t n = 0;
    for (auto at = out.find(announced); at != std::string::npos; at = out.find(announced, at + 1)) ++n;
    return n;
  };
  // The page shows that it listens only by printing an event it got: click until it does.
  bool listening = false;
  for (int attempt = 0; attempt < 10 && !listening; ++attempt) {
    click_menu("Press Enter after dictating");
    listening = wait_until([&] { return announcements() > 0; }, 2s);
  }
  ASSERT_TRUE(listening) << app->output();
  ASSERT_TRUE(wait_until([&] { return stored_enter().has_value(); }, 10s)) << read_file(store());
  // A click made before may still be on its way to the page: the other check item's click
  // comes after it, and so does its announcement (the item is clicked again to put it back).
  const auto stored_correct = [&] {
    auto value = nlohmann::json::parse(read_file(store()), nullptr, false);
    return value.is_object() && value["settings"]["correct"] == true;
  };
  for (int again = 0; again < 2; ++again) {
    const bool want = !stored_correct();
    const std::size_t from = app->output().size();
    click_menu("Correct the text");
    EXPECT_TRUE(wait_until([&] {
      const std::string out = app->output();
      const auto at = out.find(announced, from);
      return at != std::string::npos &&
             out.find(std::string("\"correct\":") + (want ? "true" : "false"), at) < out.find('\n', at);
    }, 10s)) << app->output();
  }

  // From here each click is saved, checked in the menu and announced to the page once.
  for (int round = 0; round < 2; ++round) {
    const bool want = !stored_enter().value();
    const std::size_t before = announcements();
    click_menu("Press Enter after dictating");
    ASSERT_TRUE(wait_until([&] { return stored_enter() == want; }, 10s)) << read_file(store());
    EXPECT_NE(menu_layout().find(std::string("'toggle-state': <") + (want ? "1" : "0") +
                                 ">, 'toggle-type': <'checkmark'>, 'label': <'Press Enter"),
              std::string::npos)
        << menu_layout();
    EXPECT_TRUE(wait_until([&] {
      const std::string out = app->output();
      const auto at = out.rfind(announced);
      return announcements() == before + 1 &&
             out.find(std::string("\"enterDefault\":") + (want ? "true" : "false"), at) < out.find('\n', at);
    }, 10s)) << app->output();
  }
  click_menu("Quit Velmora");
  EXPECT_EQ(app->wait(20s), 0) << app->output();
}

// The web engine's processes that draw pages for the program.
std::size_t web_processes(int program) {
  std::size_t n = 0;
  std::error_code error;
  for (int child : children_of(program))
    if (std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", error).filename() == "WebKitWebProcess")
      ++n;
  return n;
}

bool viewable(const std::string& title) {
  auto w = find_window(title);
  return w && w->viewable;
}

// The pages of all windows run in one web process, and a window closed and shown again still
// hears the program's events there.
TEST_F(Program, EveryWindowsPageRunsInOneWebProcessAndAReopenedWindowStillListens) {
  auto app = start({{"VELMORA_WEBVIEW_CONSOLE", "1"}});
  ASSERT_TRUE(wait_until([] { return viewable("Velmora"); }, 20s)) << app->output();
  wait_for_overlay_page(*app);
  click_menu("Send feedback\u2026");
  ASSERT_TRUE(wait_until([] { return viewable("Velmora \u2013 feedback"); }, 20s)) << app->output();
  EXPECT_EQ(web_processes(app->pid()), 1u);

  ASSERT_TRUE(close_window("Velmora"));
  ASSERT_TRUE(wait_until([] { return !viewable("Velmora"); }, 10s));
  click_menu("Settings\u2026");
  ASSERT_TRUE(wait_until([] { return viewable("Velmora"); }, 10s));
  const std::size_t from = app->output().size();
  click_menu("Press Enter after dictating");
  for (const std::string label : {"main", "overlay"}) {
    EXPECT_TRUE(wait_until([&] { return app->output().find("event settings-changed in " + label + ": ", from) != std::string::npos; }, 10s))
        << label << "\n" << app->output().substr(from);
  }
  EXPECT_EQ(web_processes(app->pid()), 1u);
}

TEST_F(Program, HeldHotkeyIsOnePressAndOneRelease) {
  auto app = start();
  // Longer than the X server's auto-repeat delay, so repeated presses arrive.
  press_keys({"Control_L", "Alt_L", "space"}, 1500ms);
  // The repeats came before the release, which the program handles in order.
  EXPECT_TRUE(wait_until([&] { return app->output().find("hotkey Hold up") != std::string::npos; }, 5s)) << app->output();
  const std::string out = app->output();
  auto count = [&](const std::string& what) {
    std::size_t n = 0;
    for (auto pos = out.find(what); pos != std::string::npos; pos = out.find(what, pos + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("hotkey Hold down"), 1u) << out;
  EXPECT_EQ(count("hotkey Hold up"), 1u) << out;
}

TEST_F(Program, HotkeyHeldByAnotherProgramIsAWarningAndStartGoesOn) {
  KeyGrab other({"Control_L", "Alt_L"}, "space");
  ASSERT_TRUE(other.held());
  auto app = start();
  EXPECT_TRUE(wait_until([] { auto w = find_window("Velmora"); return w && w->viewable; }, 20s));
  EXPECT_NE(app->output().find("[mirel_lib][WARN] hotkey Ctrl+Alt+Space: the combination is already taken by another program"),
            std::string::npos)
      << app->output();
}

TEST_F(Program, StartsWithoutASessionBus) {
  auto app = std::make_unique<Child>(std::vector<std::string>{kProgram},
                                     env({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.path() / "no-bus").string()}}));
  EXPECT_TRUE(wait_until([] { auto w = find_window("Velmora"); return w && w->viewable; }, 20s)) << app->output();
  EXPECT_TRUE(wait_until([&] { return app->output().find("[mirel_lib][WARN] single instance:") != std::string::npos; }, 5s))
      << app->output();
  // It goes on: its hotkey still starts a dictation.
  {
    HeldKeys held({"Control_L", "Alt_L", "space"});
    EXPECT_TRUE(wait_until([&] { return app->output().find("hotkey Hold down") != std::string::npos; }, 10s)) << app->output();
  }
  EXPECT_TRUE(wait_until([&] { return app->output().find("hotkey Hold up") != std::string::npos; }, 10s)) << app->output();
  EXPECT_FALSE(app->wait(0ms).has_value()) << app->output();
}

// The application the user types into: a text field holding the keyboard focus.
std::unique_ptr<Child> focused_text_field() {
  auto target = std::make_unique<Child>(std::vector<std::string>{VELMORA_BINARY_DIR "/tests/e2e/text_target"},
                                        std::map<std::string, std::string>{});
  EXPECT_TRUE(wait_until([&] { return target->output().find("READY") != std::string::npos; }, 10s));
  EXPECT_TRUE(wait_until([] { return focused_title() == "text target"; }, 10s)) << focused_title().value_or("(none)");
  // The user works in it: a click, which the window manager sees.
  if (auto field = find_window("text target")) {
    Mouse mouse;
    mouse.click(field->x + field->width / 2, field->y + field->height / 2);
  }
  return target;
}

// The program's icon as the configuration has it.
Icon program_icon() {
  auto icon = icon_from_png(VELMORA_SOURCE_DIR "/apps/desktop/config/icons/32x32.png");
  EXPECT_TRUE(icon.has_value());
  return icon.value_or(Icon{});
}

TEST_F(Program, SettingsFromTheTrayTakesTheKeyboardAndEveryWindowHasTheIcon) {
  write_store({{"settings", {{"onboarded", true}}}});
  auto target = focused_text_field();
  auto app = start();
  const unsigned long asked = x_server_time();
  click_menu("Settings\u2026");
  ASSERT_TRUE(wait_until([] { auto w = find_window("Velmora"); return w && w->viewable; }, 20s)) << app->output();
  // Shown as what the user asked for just now: a window manager that weighs the time of the
  // user's last input (focus-stealing prevention) hands it the focus too.
  const auto shown = window_user_time("Velmora");
  EXPECT_TRUE(shown.has_value()) << "no _NET_WM_USER_TIME";
  EXPECT_GE(shown.value_or(0), asked);
  EXPECT_TRUE(wait_until([] { return focused_title() == "Velmora"; }, 10s)) << focused_title().value_or("(none)");
  press_keys({"x"}, 20ms);
  // The field has handled every key that reached it before its answer.
  EXPECT_NE(ask_clipboard(*target, "get"), "") << target->output();
  EXPECT_EQ(target->output().find("TEXT"), std::string::npos) << "the key went to the application that had the focus";

  const Icon icon = program_icon();
  for (const std::string title : {"Velmora", "Velmora overlay"}) {
    const auto icons = window_icons(title);
    EXPECT_NE(std::find(icons.begin(), icons.end(), icon), icons.end()) << title << ": not the program's icon";
  }
}

// A task bar groups every window of the program under its entry in the applications menu: the
// entry is there in an X11 session too and names the class the windows have, whatever the name
// of the file the user started (here the name of a download kept as it came).
TEST_F(Program, EveryWindowIsOfTheClassTheApplicationEntryNames) {
  const auto download = home.path() / "velmora-x86_64";
  std::filesystem::create_symlink(kProgram, download);
  auto app = start({}, download.string());
  ASSERT_TRUE(wait_until([] { auto w = find_window("Velmora"); return w && w->viewable; }, 20s)) << app->output();
  click_menu("Send feedback\u2026");
  const std::string feedback = "Velmora \u2013 feedback";
  ASSERT_TRUE(wait_until([&] { auto w = find_window(feedback); return w && w->viewable; }, 20s)) << app->output();

  const auto entry = home.path() / "data" / "applications" / "dev.brannock.mirel.desktop";
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  ASSERT_NE(info, nullptr) << entry << ":\n" << read_file(entry);
  const char* named = g_desktop_app_info_get_startup_wm_class(info);
  const std::string entry_class = named ? named : "";
  g_object_unref(info);
  EXPECT_EQ(entry_class, "Velmora");
  for (const std::string& title : {std::string("Velmora"), std::string("Velmora overlay"), feedback}) {
    const auto found = window_class(title);
    ASSERT_TRUE(found.has_value()) << title;
    EXPECT_EQ(found->class_name, entry_class) << title << " (" << found->name << ")";
  }
}

// The recording bar comes up above the application the user speaks into and leaves it the
// keyboard.
TEST_F(Program, TheRecordingBarStaysAboveOthersAndLeavesTheFocus) {
  write_store({{"settings", {{"onboarded", true}}}});
  auto target = focused_text_field();
  auto app = start();
  auto hold = std::make_optional<HeldKeys>(std::vector<std::string>{"Control_L", "Alt_L", "space"});
  const bool shown = wait_until([] { auto w = find_window("Velmora overlay"); return w && w->viewable; }, 5s);
  const auto focus = focused_title();
  const auto states = window_states("Velmora overlay");
  const auto stack = stacked_titles();
  hold.reset();
  ASSERT_TRUE(shown) << app->output();
  EXPECT_EQ(focus, "text target");
  EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_ABOVE"), states.end());
  const auto bar = std::find(stack.begin(), stack.end(), "Velmora overlay");
  const auto field = std::find(stack.begin(), stack.end(), "text target");
  EXPECT_TRUE(bar != stack.end() && field != stack.end() && bar > field) << "the bar is not above the text field";
}

// The data folder cannot be written (a full disk, a home mounted read-only): the program
// starts and dictates all the same; only what it would save is lost.
TEST_F(Program, StartsAndDictatesWithAReadOnlyDataFolder) {
  write_store({{"settings", {{"onboarded", true}, {"model", "base"}, {"correct", false}, {"language", "en"}}}});
  std::filesystem::create_directories(data_dir() / "logs");
  std::ofstream(data_dir() / "logs" / "Velmora.log") << "";
  auto [rc, out] = run_shell(std::string(VELMORA_BINARY_DIR "/tests/e2e/make_test_model ") +
                             (data_dir() / "models").string() + " base 'Hello from the test model.'");
  ASSERT_EQ(rc, 0) << out;
  auto target = focused_text_field();
  ASSERT_TRUE(wait_for_no_instance());
  // The tests run as root, whom file modes do not stop: the folder is mounted read-only in
  // a mount namespace of the program's own.
  const std::string read_only = R"(mount --bind "$0" "$0" && mount -o remount,bind,ro "$0" && exec "$1")";
  Child app({"/usr/bin/unshare", "--mount", "/bin/sh", "-c", read_only, data_dir().string(), kProgram},
            env({{"VELMORA_WEBVIEW_CONSOLE", "1"}}));
  ASSERT_TRUE(wait_until(&tray_menu_up, 30s)) << app.output();
  bool mounted_read_only = false;
  std::istringstream mounts(read_file("/proc/" + std::to_string(app.pid()) + "/mountinfo"));
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point, options;
    fields >> id >> parent >> device >> root >> point >> options;
    if (point == data_dir().string()) mounted_read_only = options.rfind("ro", 0) == 0;
  }
  ASSERT_TRUE(mounted_read_only) << read_file("/proc/" + std::to_string(app.pid()) + "/mountinfo");

  {
    HeldKeys held({"Control_L", "Alt_L", "space"});
    EXPECT_TRUE(wait_while_speaking(app)) << app.output();
  }
  const std::string typed = "TEXT Hello from the test model.\n";
  EXPECT_TRUE(wait_until([&] { return target->output().find(typed) != std::string::npos; }, 60s))
      << "target:\n" << target->output() << "\nprogram:\n" << app.output();
  // The bar's page ran too, although the web view cannot keep its storage.
  const std::string inserted = "event overlay: {\"state\":\"inserted\"";
  EXPECT_TRUE(wait_until([&] { return app.output().find(inserted) != std::string::npos; }, 5s))
      << app.output();
  EXPECT_EQ(app.output().find("set-up failed"), std::string::npos) << app.output();
  EXPECT_FALSE(app.wait(0ms).has_value()) << app.output();
}

// NAME=value entries of a process's environment as it started (what the loader saw).
std::vector<std::string> environment_of(int pid) {
  const std::string block = read_file("/proc/" + std::to_string(pid) + "/environ");
  std::vector<std::string> out;
  std::istringstream entries(block);
  for (std::string entry; std::getline(entries, entry, '\0');) out.push_back(entry);
  return out;
}

bool has(const std::vector<std::string>& list, const std::string& entry) {
  return std::find(list.begin(), list.end(), entry) != list.end();
}

// GLIBC_TUNABLES as the process started with it. The loader ends each value it reads with a NUL
// in place, so every tunable after the first shows as an entry of its own.
std::string started_tunables(int pid) {
  const auto env = environment_of(pid);
  for (std::size_t i = 0; i < env.size(); ++i) {
    if (env[i].rfind("GLIBC_TUNABLES=", 0) != 0) continue;
    std::string value = env[i].substr(15);
    while (++i < env.size() && env[i].rfind("glibc.", 0) == 0) value += ":" + env[i];
    return value;
  }
  return "(none)";
}

TEST_F(Program, MallocUsesHugePagesAndChildrenGetTheCallersTunables) {
  const std::string caller = "glibc.malloc.tcache_count=7";
  auto app = start({{"GLIBC_TUNABLES", caller}});
  // The loader started the process with huge pages for malloc, whatever the kernel then gives.
  EXPECT_EQ(started_tunables(app->pid()), caller + ":glibc.malloc.hugetlb=1");

  const auto children = children_of(app->pid());
  ASSERT_FALSE(children.empty());
  for (int child : children) {
    const auto env = environment_of(child);
    EXPECT_TRUE(has(env, "GLIBC_TUNABLES=" + caller)) << "child " << child;
    for (const auto& entry : env) EXPECT_EQ(entry.rfind("VELMORA_CALLER_TUNABLES=", 0), std::string::npos) << entry;
  }
}

// The names of a process's threads.
std::vector<std::string> thread_names(int pid) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::string name = read_file(task.path() / "comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    names.push_back(name);
  }
  return names;
}

// Started again for the huge pages, the program keeps the name and the arguments it was
// started with, and its threads keep theirs; started through the dynamic loader it starts too.
TEST_F(Program, TheRestartKeepsHowTheProgramWasStarted) {
  write_store({{"settings", {{"onboarded", true}, {"model", "base"}}}});
  auto [rc, out] = run_shell(std::string(VELMORA_BINARY_DIR "/tests/e2e/make_test_model ") +
                             (data_dir() / "models").string() + " base 'Hello.'");
  ASSERT_EQ(rc, 0) << out;
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::string comm;
  };
  const Case cases[] = {
      {"the program", {kProgram}, "velmora"},
      {"through the loader", {"/lib64/ld-linux-x86-64.so.2", kProgram}, "ld-linux-x86-64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(wait_for_no_instance());
    Child app(c.argv, env());
    ASSERT_TRUE(wait_until(&tray_menu_up, 30s)) << app.output();
    const int pid = app.pid();
    // It was started again (the setting is in the environment it started with).
    EXPECT_EQ(started_tunables(pid), "glibc.malloc.hugetlb=1");
    EXPECT_EQ(read_file("/proc/" + std::to_string(pid) + "/comm"), c.comm + "\n");
    std::string command = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    std::string wanted;
    for (const auto& arg : c.argv) wanted += arg + '\0';
    EXPECT_EQ(command, wanted);

    // During a dictation: the recorder's and the live transcription's threads by their names.
    auto hold = std::make_optional<HeldKeys>(std::vector<std::string>{"Control_L", "Alt_L", "space"});
    std::vector<std::string> names;
    EXPECT_TRUE(wait_until(
        [&] {
          names = thread_names(pid);
          return has(names, "mirel-audio") && has(names, "mirel-live");
        },
        10s));
    hold.reset();
    std::string all;
    for (const auto& n : names) all += n + " ";
    EXPECT_FALSE(has(names, "exe")) << all;
    EXPECT_TRUE(has(names, "mirel-audio") && has(names, "mirel-live")) << all;
    app.terminate();
    EXPECT_TRUE(app.wait(20s).has_value());
  }
}

}  // namespace
}  // namespace velmora::e2e
