#pragma once
// For tests that hold a hotkey as soon as the program is up.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/harness.hpp"

namespace velmora::e2e {

// Returns once the program's bar page listens: it shows that only by printing an event it got.
// A tray choice (the Enter item, by its label in the tray's language) sends "settings-changed"
// to every page; the choice is made twice each time, so the setting ends as it was, and the
// page has had both before this returns.
inline void wait_for_overlay_page(Child& app, const std::string& enter_item = "Press Enter after dictating") {
  using namespace std::chrono_literals;
  const std::string heard = "event settings-changed in overlay: ";
  const auto heard_times = [&] {
    const std::string out = app.output();
    std::size_t n = 0;
    for (auto at = out.find(heard); at != std::string::npos; at = out.find(heard, at + 1)) ++n;
    return n;
  };
  for (int attempt = 0; attempt < 10; ++attempt) {
    const std::size_t before = heard_times();
    ASSERT_TRUE(click_tray_item(enter_item)) << tray_menu_layout();
    const bool listening = wait_until([&] { return heard_times() > before; }, 2s);
    ASSERT_TRUE(click_tray_item(enter_item)) << tray_menu_layout();
    if (listening) {
      ASSERT_TRUE(wait_until([&] { return heard_times() >= before + 2; }, 10s)) << app.output();
      return;
    }
  }
  FAIL() << "the overlay page never listened\n" << app.output();
}

// How long the bar says it has been listening, by the latest listening event in `out` from
// `from` on (the program's own count from the recording's start); 0 before the first.
inline std::uint64_t listened_ms(const std::string& out, std::size_t from = 0) {
  static const std::regex listening(R"(event overlay: \{"state":"listening","elapsedMs":(\d+))");
  std::uint64_t ms = 0;
  for (auto it = std::sregex_iterator(out.begin() + static_cast<std::ptrdiff_t>(std::min(from, out.size())), out.end(),
                                      listening);
       it != std::sregex_iterator(); ++it)
    ms = std::stoull((*it)[1].str());
  return ms;
}

// Where the first listening event in `out` from `from` on shows the Enter choice `flipped` or
// not; npos while there is none.
inline std::size_t flipped_event(const std::string& out, std::size_t from, bool flipped) {
  static const std::regex shown_flipped(R"(event overlay: \{"state":"listening"[^\n]*"flipped":true\})");
  static const std::regex shown_unflipped(R"(event overlay: \{"state":"listening"[^\n]*"flipped":false\})");
  std::smatch m;
  if (from > out.size() ||
      !std::regex_search(out.begin() + static_cast<std::ptrdiff_t>(from), out.end(), m, flipped ? shown_flipped : shown_unflipped))
    return std::string::npos;
  return from + static_cast<std::size_t>(m.position(0));
}

// The user speaks: returns once the bar says it has listened for a second (from `from` on in
// the output), far more than the shortest recording the program keeps.
inline bool wait_while_speaking(Child& app, std::size_t from = 0) {
  using namespace std::chrono_literals;
  return wait_until([&] { return listened_ms(app.output(), from) >= 1000; }, 10s);
}

// The hold hotkey (Ctrl+Alt+Space) held down while the user speaks.
inline void hold_while_speaking(Child& app) {
  const std::size_t from = app.output().size();
  HeldKeys held({"Control_L", "Alt_L", "space"});
  EXPECT_TRUE(wait_while_speaking(app, from)) << app.output();
}

}  // namespace velmora::e2e
