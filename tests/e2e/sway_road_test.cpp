// The whole road on sway with Xwayland, nested in the test's X server: the program started as
// in a sway session, a dictation held with its bindsym lines, the text pasted into a native
// Wayland window or an Xwayland one, with the user's clipboard (two types) back afterwards and
// the target named in the timings.
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/devices/clipboard.hpp"
#include "shell/devices/linux/wlr_data_control_clipboard.hpp"
#include "shell/devices/routes.hpp"
#include "tests/e2e/harness.hpp"
#include "tests/e2e/overlay_page.hpp"
#include "tests/e2e/users_clipboard.hpp"
#include "tests/e2e/sway.hpp"

namespace velmora::e2e {
namespace {

using namespace std::chrono_literals;
using devices::ClipboardContent;

const std::string kSentence = "Hello from the test model.";

// The program's clipboard functions in the data control route, as a native window sees them.
TEST(SwayClipboardRoute, EveryClipboardCallGoesThroughDataControl) {
  Sway sway({.nested = true});
  ASSERT_TRUE(sway.up()) << sway.output();
  setenv("WAYLAND_DISPLAY", sway.wayland().c_str(), 1);
  Child target({VELMORA_BINARY_DIR "/tests/e2e/text_target"}, {{"GDK_BACKEND", "wayland"}, {"WAYLAND_DISPLAY", sway.wayland()}});
  ASSERT_TRUE(wait_until([&] { return target.output().find("READY") != std::string::npos; }, 20s)) << target.output();
  devices::use_routes({.clipboard = devices::ClipboardRoute::data_control});
  auto users = devices::DataControlClipboard::connect();
  ASSERT_TRUE(users) << users.error();
  ASSERT_TRUE(users.value()->restore(kUsersClipboard));
  ASSERT_TRUE(wait_for_clipboard(target, "get", "CLIP what the user had")) << target.output();

  // Saved with both types, and put back so after a text of ours.
  auto saved_or = devices::save_clipboard();
  ASSERT_TRUE(saved_or) << saved_or.error();
  const devices::SavedClipboard saved = saved_or.value();
  EXPECT_FALSE(saved.holds_nothing());
  ASSERT_TRUE(devices::set_clipboard_text("the dictated text"));
  EXPECT_TRUE(wait_for_clipboard(target, "get", "CLIP the dictated text")) << target.output();
  EXPECT_EQ(devices::clipboard_text().value_or("(no text)"), "the dictated text");
  ASSERT_TRUE(devices::restore_clipboard(saved));
  Result<ClipboardContent> back = fail("not read");
  EXPECT_TRUE(wait_until([&] {
    back = users.value()->save();
    return back && *back == kUsersClipboard;
  }, 10s)) << (back ? describe(*back) : back.error());

  // An image goes there as PNG and is read back whole.
  const devices::ClipboardImage image{3, 2, std::vector<std::uint8_t>(3 * 2 * 4, 0x7f)};
  ASSERT_TRUE(devices::set_clipboard_image(image));
  EXPECT_TRUE(wait_for_clipboard(target, "getimage", "IMAGE 3x2")) << target.output();
  auto read = devices::clipboard_image();
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, image);

  // Cleared, nothing is saved, and putting nothing back clears what is there.
  ASSERT_TRUE(devices::clear_clipboard());
  EXPECT_TRUE(wait_for_clipboard(target, "get", "CLIP-NONE")) << target.output();
  auto nothing_or = devices::save_clipboard();
  ASSERT_TRUE(nothing_or) << nothing_or.error();
  const devices::SavedClipboard nothing = nothing_or.value();
  EXPECT_TRUE(nothing.holds_nothing());
  ASSERT_TRUE(devices::set_clipboard_text("the dictated text"));
  ASSERT_TRUE(devices::restore_clipboard(nothing));
  EXPECT_TRUE(wait_for_clipboard(target, "get", "CLIP-NONE")) << target.output();

  // No clipboard manager takes the content over: said so, not pretended.
  auto kept = devices::keep_clipboard_after_exit();
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error(),
            "the compositor has no clipboard manager to hand over to: what was put back stays while the program runs");
  unsetenv("WAYLAND_DISPLAY");
}

struct Road {
  std::string name;
  bool xwayland_target = false;  // the target under GDK_BACKEND=x11
  bool enter = false;            // "Enter after dictating" on
  std::string sway_config;
  std::string layout = "";  // the user's keyboard layout that sway then reports
  int slow_paste_ms = 0;     // the target reads the clipboard that long after Ctrl+V, as on a busy desktop
  bool clipboard_manager = false;  // a manager that reads each new content (wl-paste --watch, as cliphist runs it)
};
void PrintTo(const Road& road, std::ostream* out) { *out << road.name; }

// A model that hears kSentence, and the settings of a user who has been through the wizard.
void prepare_home(const std::filesystem::path& data_dir, bool enter) {
  auto [rc, out] = make_test_model(data_dir, kSentence);
  ASSERT_EQ(rc, 0) << out;
  std::ofstream(data_dir / "settings.json")
      << nlohmann::json{{"settings", {{"onboarded", true}, {"model", "base"}, {"correct", false}, {"language", "en"},
                                      {"enterDefault", enter}}}}
             .dump();
}

class SwayRoad : public ::testing::TestWithParam<Road> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(wait_for_no_instance());
    prepare_home(data_dir(), GetParam().enter);
  }
  void TearDown() override { unsetenv("WAYLAND_DISPLAY"); }
  std::filesystem::path data_dir() const { return home.path() / "data" / "dev.brannock.mirel"; }

  test_support::TempFolder home{"velmora-e2e"};
};

TEST_P(SwayRoad, TheDictationReachesTheFocusedWindow) {
  const Road& road = GetParam();
  Sway sway({.nested = true, .xwayland = true, .config = road.sway_config});
  ASSERT_TRUE(sway.up()) << sway.output();
  setenv("WAYLAND_DISPLAY", sway.wayland().c_str(), 1);

  Child target({VELMORA_BINARY_DIR "/tests/e2e/text_target"},
               road.xwayland_target ? std::map<std::string, std::string>{{"GDK_BACKEND", "x11"}, {"DISPLAY", sway.x_display()}}
                                    : std::map<std::string, std::string>{{"GDK_BACKEND", "wayland"}, {"WAYLAND_DISPLAY", sway.wayland()}});
  ASSERT_TRUE(wait_until([&] { return target.output().find("READY") != std::string::npos; }, 20s)) << target.output();
  ASSERT_TRUE(wait_until([&] { return sway.views().size() == 1 && sway.views().front().ends_with("*"); }, 10s));
  const std::vector<std::string> focused = sway.views();
  if (road.slow_paste_ms > 0) {
    ASSERT_TRUE(send_and_wait(target, "slow-paste " + std::to_string(road.slow_paste_ms), "SLOW\n")) << target.output();
  }
  if (!road.layout.empty()) {
    auto [rc, inputs] = run_shell("swaymsg -s '" + sway.ipc_socket() + "' -t get_inputs 2>&1");
    ASSERT_NE(inputs.find("\"xkb_active_layout_name\": \"" + road.layout + "\""), std::string::npos) << inputs;
  }

  // The user's clipboard, offered by another application (the test) with both its types.
  auto users = devices::DataControlClipboard::connect();
  ASSERT_TRUE(users) << users.error();
  ASSERT_TRUE(users.value()->restore(kUsersClipboard));
  ASSERT_TRUE(wait_for_clipboard(target, "get", "CLIP what the user had")) << target.output();
  std::optional<Child> manager;
  if (road.clipboard_manager) {
    // It reads what comes after it started: the user copies once more.
    manager.emplace(std::vector<std::string>{"/usr/bin/wl-paste", "--watch", "cat"},
                    std::map<std::string, std::string>{{"WAYLAND_DISPLAY", sway.wayland()}});
    ASSERT_TRUE(wait_until([&] {
      (void)users.value()->restore(kUsersClipboard);
      return wait_until([&] { return manager->output().find("what the user had") != std::string::npos; }, 500ms);
    }, 10s)) << manager->output();
  }

  Child program({VELMORA_BINARY_DIR "/tests/e2e/hotkeys_probe"},
                program_env(home.path(), {{"WAYLAND_DISPLAY", sway.wayland()},
                                          {"DISPLAY", sway.x_display()},
                                          {"SWAYSOCK", sway.ipc_socket()}}));
  ASSERT_TRUE(wait_until(&tray_menu_up, 30s)) << program.output();
  wait_for_overlay_page(program);
  bind_hold_hotkey(sway, program.output());

  // The user holds the hotkey and speaks; the bar leaves the focus where it was.
  std::thread hold([] { press_keys({"Control_L", "Alt_L", "space"}, 2000ms); });
  const bool listening =
      wait_until([&] { return program.output().find("event overlay: {\"state\":\"listening\"") != std::string::npos; }, 5s);
  const std::vector<std::string> while_listening = listening ? sway.views() : std::vector<std::string>{};
  hold.join();
  ASSERT_TRUE(listening) << program.output();
  EXPECT_EQ(while_listening, focused) << "the bar is managed or has the focus";

  const std::string inserted = "event overlay: {\"state\":\"inserted\",\"words\":5,\"enter\":" +
                               std::string(road.enter ? "true" : "false");
  ASSERT_TRUE(wait_until([&] { return program.output().find(inserted) != std::string::npos; }, 60s))
      << program.output() << target.output();
  ASSERT_TRUE(wait_until([&] { return target.output().find("TEXT " + kSentence + "\n") != std::string::npos; }, 10s))
      << target.output() << program.output();
  if (road.enter) {
    EXPECT_TRUE(wait_until([&] { return target.output().find("ENTER\n") != std::string::npos; }, 10s)) << target.output();
  }
  if (manager) {
    EXPECT_NE(manager->output().find(kSentence), std::string::npos) << "the manager never read the dictation";
  }

  // The user's clipboard is back with every type, and the target pastes it again.
  Result<ClipboardContent> now = fail("not read");
  EXPECT_TRUE(wait_until([&] {
    now = users.value()->save();
    return now && *now == kUsersClipboard;
  }, 10s)) << (now ? describe(*now) : now.error());
  EXPECT_TRUE(wait_for_clipboard(target, "get", "CLIP what the user had")) << target.output();

  // Exactly the sentence, typed once, and Enter only when asked.
  const std::string typed = target.output();
  std::vector<std::string> changes;
  const std::regex change(R"((?:^|\n)(TEXT [^\n]*))");
  for (auto it = std::sregex_iterator(typed.begin(), typed.end(), change); it != std::sregex_iterator(); ++it)
    changes.push_back((*it)[1].str());
  EXPECT_EQ(changes, std::vector<std::string>{"TEXT " + kSentence}) << typed;
  if (!road.enter) {
    EXPECT_EQ(typed.find("ENTER"), std::string::npos) << typed;
  }

  program.terminate();
  EXPECT_EQ(program.wait(20s), 0) << program.output();
  const std::string timings = read_file(data_dir() / "logs" / "timings.csv");
  EXPECT_EQ(timings.substr(timings.rfind(',')), ",text_target\n") << timings;
}

INSTANTIATE_TEST_SUITE_P(
    Targets, SwayRoad,
    ::testing::Values(Road{"native", false, false, ""}, Road{"xwayland", true, false, ""},
                      Road{"native_enter", false, true, ""}, Road{"xwayland_enter", true, true, ""},
                      Road{"native_german", false, false, "input type:keyboard xkb_layout de", "German"},
                      Road{"xwayland_german", true, false, "input type:keyboard xkb_layout de", "German"},
                      Road{.name = "native_busy", .slow_paste_ms = 700},
                      Road{.name = "xwayland_busy", .xwayland_target = true, .slow_paste_ms = 700}),
    [](const auto& info) { return info.param.name; });

// A manager that reads each new content beside a busy window: only a read made once the paste
// keys are out counts as the window's, but a manager slowed down by a loaded machine still reads
// after the keys now and then, and the window then pastes the user's old clipboard. Off until
// the manager's read can be told from the window's.
INSTANTIATE_TEST_SUITE_P(DISABLED_BesideAManager, SwayRoad,
                         ::testing::Values(Road{.name = "native_busy", .slow_paste_ms = 700, .clipboard_manager = true}),
                         [](const auto& info) { return info.param.name; });


// A sway IPC socket that reads the program's GET_TREE request and answers it with `tree` only
// once the test lets go: a compositor slow to say which window has the focus.
class HeldSwayTree {
 public:
  HeldSwayTree(std::filesystem::path path, std::string tree) : path_(std::move(path)), tree_(std::move(tree)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
    listening_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::bind(listening_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::listen(listening_, 4), 0);
    thread_ = std::thread([this] { serve(); });
  }
  ~HeldSwayTree() {
    let_go();
    ::shutdown(listening_, SHUT_RDWR);
    thread_.join();
    ::close(listening_);
  }
  const std::filesystem::path& path() const { return path_; }
  // A request has been read, is not answered yet, and its asker still waits for the answer.
  bool asker_waits() {
    std::lock_guard lock(mutex_);
    if (peer_ < 0 || answered_) return false;
    pollfd p{peer_, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) == 0;
  }
  void let_go() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }

 private:
  void serve() {
    for (;;) {
      const int peer = ::accept(listening_, nullptr, nullptr);
      if (peer < 0) return;
      char header[14];
      std::size_t got = 0;
      while (got < sizeof(header)) {
        const ssize_t n = ::recv(peer, header + got, sizeof(header) - got, 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      std::unique_lock lock(mutex_);
      peer_ = peer;
      answered_ = false;
      changed_.wait(lock, [this] { return !held_; });
      const std::uint32_t fields[2] = {static_cast<std::uint32_t>(tree_.size()), 4};
      std::string reply = "i3-ipc";
      reply.append(reinterpret_cast<const char*>(fields), sizeof(fields));
      reply += tree_;
      (void)::send(peer, reply.data(), reply.size(), MSG_NOSIGNAL);
      answered_ = true;
      peer_ = -1;
      lock.unlock();
      ::close(peer);
    }
  }

  std::filesystem::path path_;
  std::string tree_;
  int listening_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = true;
  int peer_ = -1;
  bool answered_ = false;
};

class SwayFocusQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(wait_for_no_instance());
    prepare_home(data_dir(), false);
  }
  std::filesystem::path data_dir() const { return home.path() / "data" / "dev.brannock.mirel"; }

  test_support::TempFolder home{"velmora-e2e"};
};

// The dictation starts at once while sway is still working out which window has the focus;
// its late answer still names the target.
TEST_F(SwayFocusQuery, TheStartDoesNotWaitForSwaysAnswer) {
  Sway sway({.nested = true, .xwayland = true});
  ASSERT_TRUE(sway.up()) << sway.output();
  Child target({VELMORA_BINARY_DIR "/tests/e2e/text_target"}, {{"GDK_BACKEND", "wayland"}, {"WAYLAND_DISPLAY", sway.wayland()}});
  ASSERT_TRUE(wait_until([&] { return target.output().find("READY") != std::string::npos; }, 20s)) << target.output();
  ASSERT_TRUE(wait_until([&] { return sway.views().size() == 1 && sway.views().front().ends_with("*"); }, 10s));
  auto [rc, tree] = run_shell("swaymsg -r -s '" + sway.ipc_socket() + "' -t get_tree");
  ASSERT_EQ(rc, 0) << tree;
  HeldSwayTree slow_sway(home.path() / "slow-sway.sock", tree);

  Child program({VELMORA_BINARY_DIR "/tests/e2e/hotkeys_probe"},
                program_env(home.path(), {{"WAYLAND_DISPLAY", sway.wayland()},
                                          {"DISPLAY", sway.x_display()},
                                          {"SWAYSOCK", slow_sway.path().string()}}));
  ASSERT_TRUE(wait_until(&tray_menu_up, 30s)) << program.output();
  wait_for_overlay_page(program);
  bind_hold_hotkey(sway, program.output());

  std::thread hold([] { press_keys({"Control_L", "Alt_L", "space"}, 2000ms); });
  const bool listening =
      wait_until([&] { return program.output().find("event overlay: {\"state\":\"listening\"") != std::string::npos; }, 5s);
  const bool sway_still_asked = slow_sway.asker_waits();
  slow_sway.let_go();
  hold.join();
  ASSERT_TRUE(listening) << program.output();
  EXPECT_TRUE(sway_still_asked) << "the bar came only after the program had stopped waiting for sway";

  ASSERT_TRUE(wait_until([&] { return program.output().find("event overlay: {\"state\":\"inserted\"") != std::string::npos; }, 60s))
      << program.output();
  EXPECT_TRUE(wait_until([&] { return target.output().find("TEXT " + kSentence + "\n") != std::string::npos; }, 10s))
      << target.output() << program.output();
  program.terminate();
  EXPECT_EQ(program.wait(20s), 0) << program.output();
  const std::string timings = read_file(data_dir() / "logs" / "timings.csv");
  EXPECT_TRUE(timings.ends_with(",text_target\n")) << timings;
}
}  // namespace
}  // namespace velmora::e2e
