#pragma once
// For tests that hold a hotkey as soon as the program is up.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/e2e/harness.hpp"

namespace velmora::e2e {

// Returns once the program's bar page listens: it shows that only by printing an event it got.
// A tray choice sends "settings-changed" to every page; the choice is made twice each time,
// so the setting ends as it was.
inline void wait_for_overlay_page(Child& app) {
  using namespace std::chrono_literals;
  const std::string heard = "event settings-changed in overlay: ";
  for (int attempt = 0; attempt < 10; ++attempt) {
    ASSERT_TRUE(click_tray_item("Press Enter after dictating")) << tray_menu_layout();
    const bool listening = wait_until([&] { return app.output().find(heard) != std::string::npos; }, 2s);
    ASSERT_TRUE(click_tray_item("Press Enter after dictating")) << tray_menu_layout();
    if (listening) {
      std::this_thread::sleep_for(300ms);
      return;
    }
  }
  FAIL() << "the overlay page never listened\n" << app.output();
}

}  // namespace velmora::e2e
