#include "shell/linux/x11_hotkeys.hpp"

#include <X11/keysym.h>
#include <gtest/gtest.h>

namespace velmora::shell {
namespace {

TEST(X11Keys, W3cCodesMapToKeySymbols) {
  struct Case {
    const char* code;
    unsigned long keysym;
  };
  const Case cases[] = {
      {"KeyA", XK_a},        {"KeyP", XK_p},          {"KeyZ", XK_z},         {"Digit0", XK_0},
      {"Digit9", XK_9},      {"Space", XK_space},     {"Enter", XK_Return},   {"Escape", XK_Escape},
      {"F1", XK_F1},         {"F12", XK_F12},         {"F24", XK_F24},        {"ArrowUp", XK_Up},
      {"Minus", XK_minus},   {"Backquote", XK_grave}, {"Quote", XK_apostrophe}, {"Numpad7", XK_KP_7},
      {"NumpadEnter", XK_KP_Enter}, {"Slash", XK_slash},
      // Not key codes of this form.
      {"F0", 0},             {"F25", 0},              {"Keya", 0},            {"KeyAB", 0},
      {"space", 0},          {"Ctrl", 0},             {"", 0},                {"Digit10", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(keysym_for_code(c.code), c.keysym) << c.code;
}

}  // namespace
}  // namespace velmora::shell
