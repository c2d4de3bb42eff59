#pragma once
// Test windows on the X server of the session, for foreground-window queries.
#include <memory>
#include <string>

namespace velmora::devices::testing {

// An X server of its own (Xvfb) for one test, so that focus changes never reach the windows
// of other tests; DISPLAY points at it while it lives.
class PrivateXServer {
 public:
  PrivateXServer();
  ~PrivateXServer();
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;
  bool ok() const { return pid_ > 0 && !display_.empty(); }

 private:
  int pid_ = -1;
  std::string display_;
  std::string previous_;
  bool had_previous_ = false;
};

class TestWindows {
 public:
  TestWindows();  // connects; ok() tells whether a display was there
  ~TestWindows();
  TestWindows(const TestWindows&) = delete;
  TestWindows& operator=(const TestWindows&) = delete;
  bool ok() const;

  // A mapped top-level window; `pid` 0 leaves out _NET_WM_PID. Gives an id for the calls below.
  unsigned long top_level(long pid);
  // A mapped child of `parent` without a process id of its own.
  unsigned long child(unsigned long parent);
  void focus(unsigned long window);
  void focus_pointer_root();
  // Sets (or, with 0, clears) the root window's _NET_ACTIVE_WINDOW.
  void set_active(unsigned long window);
  // Sets WM_CLASS.
  void set_class(unsigned long window, const std::string& instance, const std::string& name);
  void destroy(unsigned long window);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velmora::devices::testing
