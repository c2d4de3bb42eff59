// The Wayland clipboard and keyboard on a headless sway, as a native GTK window (GDK's Wayland
// back end) meets them: what it copies we read, what we put there it pastes, the saved
// content comes back, and our Ctrl+V and Enter reach its text field under several layouts.
#include <stdlib.h>

#include <gtest/gtest.h>

#include "shell/devices/linux/virtual_keyboard.hpp"
#include "shell/devices/linux/wlr_data_control_clipboard.hpp"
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
