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
    const std::string event = what + (key == devices::Key::control ? " ctrl" : key == devices::Key::v ? " v" : " enter");
    events.push_back(event);
    if (event == fail_on) return fail("refused");
    return {};
  }
};

TEST(Insert, PasteKeysReleaseControlWhateverHappensToV) {
  struct Case {
    const char* fail_on;
    std::vector<std::string> events;
    const char* error;  // "" for success
  };
  const Case cases[] = {
      {"", {"press ctrl", "press v", "release v", "release ctrl"}, ""},
      {"press ctrl", {"press ctrl"}, "paste: refused"},
      {"press v", {"press ctrl", "press v", "release ctrl"}, "paste: refused"},
      {"release v", {"press ctrl", "press v", "release v", "release ctrl"}, "paste: refused"},
      {"release ctrl", {"press ctrl", "press v", "release v", "release ctrl"}, "paste: refused"},
  };
  for (const auto& c : cases) {
    ScriptedKeyboard keyboard;
    keyboard.fail_on = c.fail_on;
    const Status result = send_paste_keys(keyboard);
    EXPECT_EQ(keyboard.events, c.events) << c.fail_on;
    EXPECT_EQ(result.ok() ? std::string() : result.error(), c.error) << c.fail_on;
  }
}

}  // namespace
}  // namespace velmora::insert
