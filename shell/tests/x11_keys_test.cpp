/*
 * Checks the two lookups that turn a key code name into a number: x_keycode_for must give the X
 * key code, and evdev_code_for a number 8 lower. One test walks a table of known names, the other
 * feeds in near misses and expects 0. Both put the failing name in the message.
 */
#include "shell/linux/x11_hotkeys.hpp"

#include <gtest/gtest.h>

namespace velmora::shell {
namespace {

// X key codes of an evdev server, as `xev` shows them on a PC keyboard whatever the layout.
TEST(X11Keys, KeyCodeNamesGiveThePhysicalKey) {
  struct Case {
    const char* code;
    unsigned x_keycode;
  };
  // F1 at 67 and F10 at 76 are nine apart, but F11 is 95 and F13 is 191, so a single offset from
  // the F number cannot pass. MetaLeft and OSLeft are two names for one key, 133.
  const Case cases[] = {
      {"KeyA", 38},         {"KeyP", 33},          {"KeyQ", 24},           {"KeyY", 29},
      {"KeyZ", 52},         {"KeyM", 58},          {"Digit1", 10},         {"Digit0", 19},
      {"Space", 65},        {"Enter", 36},         {"Escape", 9},          {"Tab", 23},
      {"Backspace", 22},    {"F1", 67},            {"F10", 76},            {"F11", 95},
      {"F12", 96},          {"F13", 191},          {"F24", 202},           {"ArrowUp", 111},
      {"ArrowLeft", 113},   {"Home", 110},         {"Delete", 119},        {"Minus", 20},
      {"Equal", 21},        {"Backquote", 49},     {"Quote", 48},          {"Semicolon", 47},
      {"BracketLeft", 34},  {"Backslash", 51},     {"Slash", 61},          {"IntlBackslash", 94},
      {"IntlRo", 97},       {"IntlYen", 132},      {"Numpad7", 79},        {"Numpad0", 90},
      {"NumpadEnter", 104}, {"NumpadComma", 129},  {"NumpadEqual", 125},   {"NumpadMultiply", 63},
      {"ContextMenu", 135}, {"MetaLeft", 133},     {"OSLeft", 133},        {"PrintScreen", 107},
      {"Pause", 127},       {"Lang1", 130},        {"Lang2", 131},         {"Convert", 100},
      {"NonConvert", 102},  {"KanaMode", 101},     {"BrowserBack", 166},   {"BrowserForward", 167},
      {"BrowserSearch", 225}, {"BrowserStop", 136}, {"BrowserHome", 180},  {"LaunchApp1", 152},
      {"LaunchApp2", 148},  {"LaunchMail", 163},   {"MediaPlayPause", 172}, {"AudioVolumeUp", 123},
      {"AudioVolumeMute", 121}, {"Eject", 169},    {"WakeUp", 151},        {"Help", 146},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(x_keycode_for(c.code), c.x_keycode) << c.code;
    // The X server numbers a key 8 above its evdev code: KeyA is 30 there and 38 here.
    EXPECT_EQ(evdev_code_for(c.code) + 8, c.x_keycode) << c.code;
  }
}

// Matching is exact, case and spaces included. 0 can mean unknown because X key codes start at 8.
TEST(X11Keys, NamesOutsideTheKeyCodeListAreUnknown) {
  // Key values (what a key types), other cases, modifiers as tokens, and codes without a key.
  for (const char* code : {"F0", "F25", "Keya", "KeyAB", "key", "space", "SPACE", "a", "Y", "Ctrl", "Control",
                           "", "Digit10", "Fn", "FnLock", "Unidentified", "NumpadHash", "Key Y", " KeyY"})
    EXPECT_EQ(x_keycode_for(code), 0u) << '"' << code << '"';
}

}  // namespace
}  // namespace velmora::shell
