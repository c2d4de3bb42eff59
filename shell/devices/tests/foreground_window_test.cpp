// The foreground application's executable on an X server of the test's own.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "shell/devices/foreground_window.hpp"
#include "shell/devices/routes.hpp"
#include "shell/devices/tests/x_windows.hpp"

namespace velmora::devices {
namespace {

using testing::PrivateXServer;
using testing::TestWindows;

class ForegroundQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server.ok()) GTEST_SKIP() << "Xvfb could not be started";
    windows = std::make_unique<TestWindows>();
    ASSERT_TRUE(windows->ok());
  }
  static std::filesystem::path own_exe() { return std::filesystem::read_symlink("/proc/self/exe"); }

  PrivateXServer server;
  std::unique_ptr<TestWindows> windows;
};

TEST_F(ForegroundQuery, FollowsTheFocusWhenNoWindowIsMarkedActive) {
  windows->focus_pointer_root();
  EXPECT_EQ(foreground_executable(), std::nullopt);

  const auto mine = windows->top_level(getpid());
  windows->focus(mine);
  EXPECT_EQ(foreground_executable(), own_exe());

  // The focus on a child window: the process id sits on its top-level window.
  windows->focus(windows->child(mine));
  EXPECT_EQ(foreground_executable(), own_exe());

  windows->focus(windows->top_level(0));
  EXPECT_EQ(foreground_executable(), std::nullopt) << "a window without a process id names no application";
}

TEST_F(ForegroundQuery, TheActiveWindowWinsOverTheFocus) {
  const pid_t sleeper = fork();
  if (sleeper == 0) {
    execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(sleeper, 0);
  const auto focused = windows->top_level(getpid());
  windows->focus(focused);
  const auto other = windows->top_level(sleeper);
  // exec may not have happened yet; wait until the child's image is sleep's.
  for (int i = 0; i < 200 && std::filesystem::read_symlink("/proc/" + std::to_string(sleeper) + "/exe") == own_exe(); ++i)
    usleep(10'000);
  windows->set_active(other);
  const auto found = foreground_executable();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->filename(), "sleep");

  kill(sleeper, SIGKILL);
  waitpid(sleeper, nullptr, 0);
  EXPECT_EQ(foreground_executable(), std::nullopt) << "a process that has ended";

  windows->set_active(windows->top_level(0));
  EXPECT_EQ(foreground_executable(), std::nullopt) << "the active window has no process id";
}

TEST_F(ForegroundQuery, AnActiveWindowThatIsGoneGivesNone) {
  const auto gone = windows->top_level(getpid());
  windows->set_active(gone);
  windows->destroy(gone);
  EXPECT_EQ(foreground_executable(), std::nullopt);
  // The query survived the X error: the next one works.
  windows->set_active(windows->top_level(getpid()));
  EXPECT_EQ(foreground_executable(), own_exe());
}

// The window class comes with the window that names the process, also through a child with
// the focus; a window without one gives none.
TEST_F(ForegroundQuery, TheWindowClassComesWithTheActiveWindow) {
  const auto terminal = windows->top_level(getpid());
  windows->set_class(terminal, "terminator", "Terminator");
  windows->set_active(terminal);
  EXPECT_EQ(foreground_window(), (ForegroundWindow{own_exe(), {"terminator", "Terminator"}}));
  EXPECT_EQ(ask_foreground_window().get(), (ForegroundWindow{own_exe(), {"terminator", "Terminator"}}));

  windows->set_active(0);
  windows->focus(windows->child(terminal));
  EXPECT_EQ(foreground_window(), (ForegroundWindow{own_exe(), {"terminator", "Terminator"}}));

  windows->focus(windows->top_level(getpid()));
  EXPECT_EQ(foreground_window(), (ForegroundWindow{own_exe(), {}}));
}

// On sway, with no sway answering, the active X11 window (an Xwayland one) still names it.
TEST_F(ForegroundQuery, TheSwayRouteFallsBackToTheActiveX11Window) {
  use_routes({.foreground = ForegroundRoute::sway});
  setenv("SWAYSOCK", "/nonexistent/sway-ipc.sock", 1);
  windows->focus(windows->top_level(getpid()));
  EXPECT_EQ(foreground_executable(), own_exe());
  unsetenv("SWAYSOCK");
  use_routes({});
}

}  // namespace
}  // namespace velmora::devices
