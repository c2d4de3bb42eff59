/*
 * Checks that paste keystrokes are sent and undone in the right order, and which keystroke each
 * application gets. The first test runs send_paste_keys against a scripted keyboard that can
 * refuse one chosen event, then compares the whole event log and the returned error with a table.
 * The second calls paste_keys_for directly with an application id and window class names, so it
 * involves no keyboard.
 */
#include "apps/desktop/insert/insert.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::insert {
namespace {

// A keyboard that records what it was asked and fails where told: a failing key event
// cannot be provoked on a real X server.
struct ScriptedKeyboard : devices::Keyboard {
  std::vector<std::string> events;
  std::string fail_on;  // e.g. "press v"
  Status press(devices::Key key) override { return note("press", key); }
  Status release(devices::Key key) override { return note("release", key); }
  Status note(const std::string& what, devices::Key key) {
    // Indexed by the numeric value of devices::Key, so the names must stand in the order of the
    // enumerators. A key added to the enum needs a name here too, or the lookup runs past the
    // array.
    const char* names[] = {"ctrl", "shift", "enter", "insert", "v"};
    const std::string event = what + " " + names[static_cast<int>(key)];
    // Logged before the refusal is decided, so a refused event still appears in the expected
    // lists: the case failing on "press v" lists "press v" but no "release v".
    events.push_back(event);
    if (event == fail_on) return fail("refused");
    return {};
  }
};

// A key whose press failed gets no release, while the modifiers that did go down are released in
// reverse order. When ctrl_shift_v fails on "press shift", the log is press ctrl, press shift,
// release ctrl. A failing release does not end the clean-up: after "release shift" is refused,
// ctrl is still released and the error is still returned.
TEST(Insert, PasteKeysReleaseTheModifiersWhateverHappensToTheKey) {
  struct Case {
    PasteKeys keys;
    const char* fail_on;
    std::vector<std::string> events;
    const char* error;  // "" for success
  };
  const Case cases[] = {
      {PasteKeys::ctrl_v, "", {"press ctrl", "press v", "release v", "release ctrl"}, ""},
      {PasteKeys::ctrl_v, "press ctrl", {"press ctrl"}, "paste: refused"},
      {PasteKeys::ctrl_v, "press v", {"press ctrl", "press v", "release ctrl"}, "paste: refused"},
      {PasteKeys::ctrl_v, "release v", {"press ctrl", "press v", "release v", "release ctrl"}, "paste: refused"},
      {PasteKeys::ctrl_v, "release ctrl", {"press ctrl", "press v", "release v", "release ctrl"}, "paste: refused"},
      {PasteKeys::ctrl_shift_v, "",
       {"press ctrl", "press shift", "press v", "release v", "release shift", "release ctrl"}, ""},
      {PasteKeys::ctrl_shift_v, "press shift", {"press ctrl", "press shift", "release ctrl"}, "paste: refused"},
      {PasteKeys::ctrl_shift_v, "press v",
       {"press ctrl", "press shift", "press v", "release shift", "release ctrl"}, "paste: refused"},
      {PasteKeys::ctrl_shift_v, "release shift",
       {"press ctrl", "press shift", "press v", "release v", "release shift", "release ctrl"}, "paste: refused"},
      {PasteKeys::shift_insert, "", {"press shift", "press insert", "release insert", "release shift"}, ""},
      {PasteKeys::shift_insert, "press insert", {"press shift", "press insert", "release shift"}, "paste: refused"},
  };
  for (const auto& c : cases) {
    // A new keyboard per case, because the log grows with each call and is compared as a whole.
    ScriptedKeyboard keyboard;
    keyboard.fail_on = c.fail_on;
    const Status result = send_paste_keys(keyboard, c.keys);
    EXPECT_EQ(keyboard.events, c.events) << static_cast<int>(c.keys) << " " << c.fail_on;
    // error() is read just for a failed result; success becomes an empty string, so one comparison
    // covers both outcomes.
    EXPECT_EQ(result.ok() ? std::string() : result.error(), c.error) << static_cast<int>(c.keys) << " " << c.fail_on;
  }
}

// The window class can decide where the id says nothing: "python3.11" gives ctrl_shift_v with the
// class "terminator" and ctrl_v with no class at all. An empty class list is valid input, and then
// the id alone counts.
TEST(Insert, TerminalsGetTheirOwnPasteKeys) {
  struct Case {
    const char* app_id;
    std::vector<std::string> window_class;
    PasteKeys keys;
  };
  const Case cases[] = {
      {"xterm", {"xterm", "XTerm"}, PasteKeys::shift_insert},
      {"xterm", {}, PasteKeys::shift_insert},  // a native Wayland session names no class
      {"xterm", {"uxterm", "UXTerm"}, PasteKeys::shift_insert},
      {"xfce4-terminal", {"xfce4-terminal", "Xfce4-terminal"}, PasteKeys::ctrl_shift_v},
      {"gnome-terminal-server", {"gnome-terminal-server", "Gnome-terminal"}, PasteKeys::ctrl_shift_v},
      {"konsole", {}, PasteKeys::ctrl_shift_v},
      {"kitty", {}, PasteKeys::ctrl_shift_v},
      {"alacritty", {"Alacritty", "Alacritty"}, PasteKeys::ctrl_shift_v},
      {"foot", {}, PasteKeys::ctrl_shift_v},
      {"wezterm-gui", {}, PasteKeys::ctrl_shift_v},
      {"tilix", {}, PasteKeys::ctrl_shift_v},
      {"mate-terminal", {}, PasteKeys::ctrl_shift_v},
      // Terminator runs as Python: only its window class tells.
      {"python3.11", {"terminator", "Terminator"}, PasteKeys::ctrl_shift_v},
      {"python3.11", {}, PasteKeys::ctrl_v},
      // Ids are matched exactly; everything else pastes with Ctrl+V.
      {"text_target", {}, PasteKeys::ctrl_v},
      {"XTerm", {}, PasteKeys::ctrl_v},
      {"", {}, PasteKeys::ctrl_v},
      {"gedit", {"gedit", "Gedit"}, PasteKeys::ctrl_v},
  };
  for (const auto& c : cases) {
    // Joined for the failure message, so that cases sharing an id can be told apart.
    std::string names;
    for (const auto& n : c.window_class) names += n + " ";
    EXPECT_EQ(paste_keys_for(c.app_id, c.window_class), c.keys) << c.app_id << " / " << names;
  }
}

}  // namespace
}  // namespace velmora::insert
