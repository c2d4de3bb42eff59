// The harness itself, where a fault of its own would end a test run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/e2e/harness.hpp"

// Last: Xlib defines Status as a macro.
#include <X11/Xlib.h>

namespace velmora::e2e {
namespace {

// Other tests' windows come and go while find_window walks the tree; a window that goes
// between two of its requests must not end the test process.
TEST(Harness, FindsAWindowWhileOtherWindowsComeAndGo) {
  Display* churn = XOpenDisplay(nullptr);
  ASSERT_NE(churn, nullptr);
  std::atomic<bool> stop{false};
  std::thread windows([&] {
    while (!stop.load()) {
      ::Window w[16];
      for (auto& one : w) {
        one = XCreateSimpleWindow(churn, DefaultRootWindow(churn), 0, 0, 10, 10, 0, 0, 0);
        XStoreName(churn, one, "churn");
        XMapWindow(churn, one);
      }
      XFlush(churn);
      for (auto one : w) XDestroyWindow(churn, one);
      XSync(churn, False);
    }
  });
  int looked = 0;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
       std::chrono::steady_clock::now() < until; ++looked)
    EXPECT_FALSE(find_window("no window has this title").has_value());
  stop = true;
  windows.join();
  XCloseDisplay(churn);
  EXPECT_GT(looked, 0);
}

}  // namespace
}  // namespace velmora::e2e
