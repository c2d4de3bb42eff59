// The Wayland clipboard and keyboard on a headless sway, as a native GTK window (GDK's Wayland
// back end) meets them: what it copies we read, what we put there it pastes, the saved
// content comes back, and our Ctrl+V and Enter reach its text field under several layouts.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "shell/devices/linux/virtual_keyboard.hpp"
#include "shell/devices/linux/wayland_ptr.hpp"
#include "shell/testing/resident_memory.hpp"
#include "shell/devices/linux/wlr_data_control_clipboard.hpp"
#include "wlr-data-control-unstable-v1-client.h"
#include "tests/e2e/harness.hpp"
#include "tests/e2e/sway.hpp"

namespace velmora::e2e {
namespace {

using namespace std::chrono_literals;
using devices::ClipboardContent;
using devices::DataControlClipboard;
using devices::Key;

// The text field of tests/e2e/text_target as a native Wayland client of the compositor.
class NativeWindow {
 public:
  explicit NativeWindow(const Sway& sway)
      : child_({VELMORA_BINARY_DIR "/tests/e2e/text_target"}, {{"GDK_BACKEND", "wayland"}, {"WAYLAND_DISPLAY", sway.wayland()}}) {}
  bool ready() {
    return wait_until([&] { return child_.output().find("READY") != std::string::npos; }, 20s);
  }
  // Sends a command and waits for the line that starts with `answer`; gives that line.
  std::string ask(const std::string& line, const std::string& answer) {
    const std::size_t from = child_.output().size();
    child_.send(line);
    std::string found;
    wait_until([&] {
      const std::string out = child_.output();
      const auto at = out.find(answer, from);
      if (at == std::string::npos) return false;
      const auto end = out.find('\n', at);
      if (end == std::string::npos) return false;
      found = out.substr(at, end - at);
      return true;
    }, 10s);
    return found;
  }
  bool shows(const std::string& line) {
    return wait_until([&] { return child_.output().find(line + "\n") != std::string::npos; }, 10s);
  }
  std::string output() { return child_.output(); }

 private:
  Child child_;
};

// A PC keyboard's whole keymap with the symbols of `layout` (an XKB symbols name).
std::string layout_keymap(const std::string& layout) {
  return "xkb_keymap {\n"
         "  xkb_keycodes { include \"evdev+aliases(qwerty)\" };\n"
         "  xkb_types { include \"complete\" };\n"
         "  xkb_compat { include \"complete\" };\n"
         "  xkb_symbols { include \"pc+" + layout + "+inet(evdev)\" };\n"
         "};\n";
}

class WaylandDevices : public ::testing::Test {
 protected:
  // `keymap`: the user's keyboard's; `config`: sway's lines for it.
  void start(const std::string& config = "", const std::string& keymap = layout_keymap("us")) {
    sway = std::make_unique<Sway>(SwayOptions{.config = config});
    ASSERT_TRUE(sway->up()) << sway->output();
    setenv("WAYLAND_DISPLAY", sway->wayland().c_str(), 1);
    // The user's own keyboard: without one the seat hands no window the keyboard focus, and
    // only the focused window sees the clipboard.
    auto keyboard = devices::make_virtual_keyboard_with_keymap(keymap);
    ASSERT_TRUE(keyboard) << keyboard.error();
    users_keyboard = std::move(keyboard.value());
    window = std::make_unique<NativeWindow>(*sway);
    ASSERT_TRUE(window->ready()) << window->output() << sway->output();
    auto connected = DataControlClipboard::connect();
    ASSERT_TRUE(connected) << connected.error();
    clipboard = std::move(connected.value());
  }
  void TearDown() override {
    clipboard.reset();
    window.reset();
    users_keyboard.reset();
    sway.reset();
    unsetenv("WAYLAND_DISPLAY");
  }
  // The window copies as after a key press of the user's: the compositor takes a copy only
  // with an input event newer than the clipboard's current content.
  std::string window_copies(const std::string& command) {
    EXPECT_TRUE(users_keyboard->click(Key::control));
    return window->ask(command, "SET");
  }
  // What the window's clipboard holds as text, once it holds `expected` (or after 10 s).
  std::string window_text(const std::string& expected) {
    std::string seen;
    wait_until([&] {
      seen = window->ask("get", "CLIP");
      return seen == "CLIP " + expected;
    }, 10s);
    return seen;
  }

  std::unique_ptr<Sway> sway;
  std::unique_ptr<devices::Keyboard> users_keyboard;
  std::unique_ptr<NativeWindow> window;
  std::unique_ptr<DataControlClipboard> clipboard;
};

std::string text_of(const ClipboardContent& content, const std::string& type) {
  for (const auto& format : content)
    if (format.mime_type == type) return std::string(format.bytes.begin(), format.bytes.end());
  return "(no " + type + ")";
}

TEST_F(WaylandDevices, TheClipboardIsTheOneNativeWindowsSee) {
  start();
  // What the window copies, we read.
  ASSERT_EQ(window_copies("set what the user had ✓"), "SET");
  ASSERT_TRUE(wait_until([&] { return clipboard->text().value_or("") == "what the user had ✓"; }, 10s))
      << clipboard->text().value_or("(no text)");

  // What we put there, the window pastes; its own copy is gone meanwhile.
  ASSERT_TRUE(clipboard->set_text("from the dictation, ünïcode"));
  EXPECT_EQ(window_text("from the dictation, ünïcode"), "CLIP from the dictation, ünïcode");
  EXPECT_EQ(clipboard->text().value_or(""), "from the dictation, ünïcode");

  // Cleared, the window has nothing to paste and there is no text to read.
  ASSERT_TRUE(clipboard->clear());
  EXPECT_TRUE(wait_until([&] { return window->ask("get", "CLIP") == "CLIP-NONE"; }, 10s));
  EXPECT_FALSE(clipboard->text());
  auto empty = clipboard->save();
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());
}

TEST_F(WaylandDevices, SavedContentComesBackWithEveryType) {
  start();
  struct Case {
    const char* what;
    std::string command;     // what the window copies
    std::string type;        // one of the types it offers
    std::string check;       // what the window is asked afterwards
    std::string answer;      // and what it must say
  };
  const Case cases[] = {
      {"text", "set what the user had", "text/plain;charset=utf-8", "get", "CLIP what the user had"},
      {"an image", "image", "image/png", "getimage", "IMAGE 3x2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(window_copies(c.command), "SET");
    Result<ClipboardContent> saved = fail("not read");
    ASSERT_TRUE(wait_until([&] {
      saved = clipboard->save();
      return saved && text_of(*saved, c.type).rfind("(no ", 0) != 0;
    }, 10s)) << (saved ? "no " + c.type : saved.error());

    ASSERT_TRUE(clipboard->set_text("the dictated text"));
    EXPECT_EQ(window_text("the dictated text"), "CLIP the dictated text");

    // Put back, it offers the very same types with the same bytes, and the window reads it.
    ASSERT_TRUE(clipboard->restore(*saved));
    EXPECT_TRUE(wait_until([&] { return window->ask(c.check, c.check == "get" ? "CLIP" : "IMAGE") == c.answer; }, 10s))
        << window->output();
    auto again = clipboard->save();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *saved);
  }

  // Nothing saved: the restore clears what we put there.
  ASSERT_TRUE(clipboard->clear());
  auto nothing = clipboard->save();
  ASSERT_TRUE(nothing && nothing->empty());
  ASSERT_TRUE(clipboard->set_text("the dictated text"));
  EXPECT_EQ(window_text("the dictated text"), "CLIP the dictated text");
  ASSERT_TRUE(clipboard->restore(*nothing));
  EXPECT_TRUE(wait_until([&] { return window->ask("get", "CLIP") == "CLIP-NONE"; }, 10s));
}

// An application whose copy answers text and HTML at once, never answers one more type and
// sends another without end, as a busy or broken one may: on a connection and thread of its own.
class StubbornOwner {
 public:
  static constexpr std::string_view kText = "what the user had ✓";
  static constexpr std::string_view kHtml = "<b>what</b> the user had";

  StubbornOwner() {
    display_.reset(wl_display_connect(nullptr));
    if (!display_) return;
    registry_.reset(wl_display_get_registry(display_.get()));
    static const wl_registry_listener listener = {
        +[](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
          auto* self = static_cast<StubbornOwner*>(data);
          if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->seat_)
            self->seat_.reset(static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1)));
          if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0 && !self->manager_)
            self->manager_.reset(static_cast<zwlr_data_control_manager_v1*>(
                wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1)));
        },
        +[](void*, wl_registry*, uint32_t) {},
    };
    wl_registry_add_listener(registry_.get(), &listener, this);
    wl_display_roundtrip(display_.get());
    if (!seat_ || !manager_) return;
    device_.reset(zwlr_data_control_manager_v1_get_data_device(manager_.get(), seat_.get()));
    source_.reset(zwlr_data_control_manager_v1_create_data_source(manager_.get()));
    static const zwlr_data_control_source_v1_listener source_listener = {
        +[](void* data, zwlr_data_control_source_v1*, const char* type, int32_t fd) {
          static_cast<StubbornOwner*>(data)->send(type, wayland::UniqueFd(fd));
        },
        +[](void*, zwlr_data_control_source_v1*) {},
    };
    zwlr_data_control_source_v1_add_listener(source_.get(), &source_listener, this);
    for (const char* type : {"text/plain;charset=utf-8", "text/html", "application/x-never", "application/x-endless"})
      zwlr_data_control_source_v1_offer(source_.get(), type);
    zwlr_data_control_device_v1_set_selection(device_.get(), source_.get());
    owns_ = wl_display_roundtrip(display_.get()) >= 0;
    thread_ = std::thread([this] { serve(); });
  }
  ~StubbornOwner() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    never_.clear();
    source_.reset();
    device_.reset();
    manager_.reset();
    seat_.reset();
    registry_.reset();
  }
  bool owns() const { return owns_; }
  std::size_t endless_bytes_sent() const { return endless_sent_; }

 private:
  void send(const char* type, wayland::UniqueFd fd) {
    const std::string_view asked = type;
    if (asked == "application/x-never") return never_.push_back(std::move(fd));
    if (asked == "application/x-endless") {
      fcntl(fd.get(), F_SETFL, O_NONBLOCK);
      endless_.push_back(std::move(fd));
      return;
    }
    const std::string_view bytes = asked == "text/html" ? kHtml : kText;
    (void)!write(fd.get(), bytes.data(), bytes.size());
  }
  void serve() {
    // A reader that stops reading must not end the test through SIGPIPE.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    const std::string part(64 << 10, 'x');
    while (!stop_) {
      wl_display_flush(display_.get());
      std::vector<pollfd> fds{{wl_display_get_fd(display_.get()), POLLIN, 0}};
      for (const auto& fd : endless_) fds.push_back({fd.get(), POLLOUT, 0});
      if (::poll(fds.data(), fds.size(), 20) > 0 && (fds[0].revents & POLLIN)) wl_display_dispatch(display_.get());
      for (std::size_t i = 1; i < fds.size() && i - 1 < endless_.size(); ++i) {
        if (!(fds[i].revents & (POLLOUT | POLLERR | POLLHUP))) continue;
        const ssize_t n = write(endless_[i - 1].get(), part.data(), part.size());
        if (n > 0) endless_sent_ += static_cast<std::size_t>(n);
        if (n < 0 && errno != EAGAIN) endless_[i - 1].reset();  // the reader has gone
      }
      std::erase_if(endless_, [](const wayland::UniqueFd& fd) { return !fd; });
    }
  }

  wayland::DisplayPtr display_;
  wayland::RegistryPtr registry_;
  wayland::SeatPtr seat_;
  wayland::ProxyPtr<zwlr_data_control_manager_v1, zwlr_data_control_manager_v1_destroy> manager_;
  wayland::ProxyPtr<zwlr_data_control_device_v1, zwlr_data_control_device_v1_destroy> device_;
  wayland::ProxyPtr<zwlr_data_control_source_v1, zwlr_data_control_source_v1_destroy> source_;
  std::vector<wayland::UniqueFd> never_, endless_;
  std::atomic<std::size_t> endless_sent_{0};
  std::atomic<bool> stop_{false};
  bool owns_ = false;
  std::thread thread_;
};

// A type that never comes and one that never ends cost the save its bound and no more: the
// other types are kept, and memory stays flat.
TEST_F(WaylandDevices, ASaveKeepsWhatCameWithinItsBounds) {
  start();
  StubbornOwner owner;
  ASSERT_TRUE(owner.owns());
  ASSERT_TRUE(wait_until([&] { return clipboard->text().value_or("") == StubbornOwner::kText; }, 10s));
  const long resident_before = testing::resident_kib();
  const auto started = std::chrono::steady_clock::now();
  auto saved = clipboard->save();
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_LT(took, devices::kSaveBounds.wait + 500ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_GT(owner.endless_bytes_sent(), 0u);
  if (testing::kResidentMemoryTells) EXPECT_LT(testing::resident_kib() - resident_before, 2 * 32 * 1024) << "KiB more";
  std::map<std::string, std::string> kept;
  for (const auto& format : *saved) kept[format.mime_type] = std::string(format.bytes.begin(), format.bytes.end());
  EXPECT_EQ(kept, (std::map<std::string, std::string>{{"text/plain;charset=utf-8", std::string(StubbornOwner::kText)},
                                                       {"text/html", std::string(StubbornOwner::kHtml)}}));

  // Put back, the window pastes it.
  ASSERT_TRUE(clipboard->set_text("the dictated text"));
  ASSERT_TRUE(clipboard->restore(*saved));
  EXPECT_EQ(window_text(std::string(StubbornOwner::kText)), "CLIP " + std::string(StubbornOwner::kText));
}

TEST_F(WaylandDevices, AReaderThatLeavesEarlyEndsOnlyItsOwnRead) {
  start();
  // More than any pipe holds, to a reader that stops after a few bytes.
  const std::string big(16 << 20, 'x');
  ASSERT_TRUE(clipboard->set_text(big));
  auto [rc, out] = run_shell("WAYLAND_DISPLAY='" + sway->wayland() + "' wl-paste --no-newline | head -c 5");
  EXPECT_EQ(out, "xxxxx");
  // The program lives on, and its clipboard still serves whole reads.
  ASSERT_TRUE(clipboard->set_text("after the early reader"));
  EXPECT_EQ(window_text("after the early reader"), "CLIP after the early reader");
  auto again = clipboard->text();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, "after the early reader");
}

// A reader that asks for our clipboard and never drains it has a while, then its pipe is closed:
// it keeps no descriptor and no transfer of ours open.
TEST_F(WaylandDevices, AReaderThatNeverDrainsIsLetGo) {
  start();
  const auto open_descriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{});
  };
  const std::string big(16 << 20, 'x');
  ASSERT_TRUE(clipboard->set_text(big));
  // The reader's own pipes to this process count from the start.
  Child reader({"/bin/sh", "-c", "wl-paste --no-newline | sleep 60"}, {{"WAYLAND_DISPLAY", sway->wayland()}});
  const auto before = open_descriptors();
  ASSERT_TRUE(wait_until([&] { return open_descriptors() > before; }, 10s)) << "no read came";
  EXPECT_TRUE(wait_until([&] { return open_descriptors() == before; }, 20s)) << open_descriptors() << " open, " << before << " before";
  reader.terminate();
}

TEST_F(WaylandDevices, NoCompositorNoClipboardAndNoKeyboard) {
  setenv("WAYLAND_DISPLAY", "/nonexistent/wayland-0", 1);
  auto clipboard = DataControlClipboard::connect();
  ASSERT_FALSE(clipboard);
  EXPECT_EQ(clipboard.error(), "no Wayland compositor answers");
  auto keyboard = devices::make_virtual_keyboard();
  ASSERT_FALSE(keyboard);
  EXPECT_EQ(keyboard.error(), "no Wayland compositor answers");
}

// Ctrl+V and Enter from a keyboard made for the paste alone, as the insertion sends them.
struct Layout {
  std::string name;
  std::string symbols;  // the XKB symbols of the user's keyboard
  std::string config;   // and sway's lines for it
};
void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }
class WaylandKeys : public WaylandDevices, public ::testing::WithParamInterface<Layout> {};

TEST_P(WaylandKeys, CtrlVAndEnterReachTheFocusedTextField) {
  start(GetParam().config, layout_keymap(GetParam().symbols));
  ASSERT_TRUE(clipboard->set_text("pasted ✓ text"));
  {
    auto keyboard = devices::make_virtual_keyboard();
    ASSERT_TRUE(keyboard) << keyboard.error();
    ASSERT_TRUE(keyboard.value()->press(Key::control));
    ASSERT_TRUE(keyboard.value()->click(Key::v));
    ASSERT_TRUE(keyboard.value()->release(Key::control));
  }
  EXPECT_TRUE(window->shows("TEXT pasted ✓ text")) << window->output() << sway->output();
  {
    auto keyboard = devices::make_virtual_keyboard();
    ASSERT_TRUE(keyboard) << keyboard.error();
    ASSERT_TRUE(keyboard.value()->click(Key::enter));
  }
  EXPECT_TRUE(window->shows("ENTER")) << window->output();
  // Nothing but the paste was typed: no "v" of its own.
  EXPECT_EQ(window->output().find("TEXT v"), std::string::npos) << window->output();
}

// German and French keep v where US has it but move other keys; Dvorak has another key there.
INSTANTIATE_TEST_SUITE_P(Layouts, WaylandKeys,
                         ::testing::Values(Layout{"us", "us", ""}, Layout{"de", "de", "input * xkb_layout de"},
                                           Layout{"fr", "fr", "input * xkb_layout fr"},
                                           Layout{"dvorak", "us(dvorak)", "input * xkb_layout us\ninput * xkb_variant dvorak"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velmora::e2e
