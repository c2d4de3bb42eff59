/*
 * Gives window tests a throwaway Xvfb server and an X client that creates windows there and sets
 * the focus and the properties a query looks at. The server object has to come first: its
 * constructor waits for the display number and puts it in DISPLAY, which XOpenDisplay(nullptr)
 * then reads. Calls that change a window, the focus or a property end with XSync, so the server
 * has handled the change before another connection asks about it.
 */
#include "shell/devices/tests/x_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status
#undef Bool
#undef None
#undef True
#undef False

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace velmora::devices::testing {

PrivateXServer::PrivateXServer() {
  int fds[2];
  if (pipe(fds) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    close(fds[0]);
    // The pipe's write end has no close-on-exec flag, so Xvfb inherits it under this same number.
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "640x480x24",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  // If the parent kept this end open, the read below would never see the end of the pipe when Xvfb
  // fails to start.
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    return;
  }
  // Xvfb writes its display number once it accepts connections.
  char buffer[32];
  std::string number;
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
    number.append(buffer, static_cast<std::size_t>(n));
    if (number.find('\n') != std::string::npos) break;
  }
  close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  if (number.empty()) return;
  // A line "99" with its newline cut off gives ":99".
  display_ = ":" + number;
  // The value is copied into a string, as setenv below may make the pointer from getenv invalid.
  if (const char* old = std::getenv("DISPLAY")) {
    previous_ = old;
    had_previous_ = true;
  }
  setenv("DISPLAY", display_.c_str(), 1);
}

PrivateXServer::~PrivateXServer() {
  if (had_previous_) {
    setenv("DISPLAY", previous_.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

struct TestWindows::State {
  Display* display = nullptr;
};

TestWindows::TestWindows() : state_(std::make_unique<State>()) { state_->display = XOpenDisplay(nullptr); }

TestWindows::~TestWindows() {
  if (!state_->display) return;
  set_active(0);
  XSetInputFocus(state_->display, PointerRoot, RevertToPointerRoot, CurrentTime);
  XCloseDisplay(state_->display);
}

bool TestWindows::ok() const { return state_->display != nullptr; }

unsigned long TestWindows::top_level(long pid) {
  Display* d = state_->display;
  const ::Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 40, 30, 0, 0, 0);
  if (pid != 0) {
    const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", 0);
    // Xlib takes format 32 data as an array of long, even where long has 64 bits, so the address
    // of a long is right here.
    XChangeProperty(d, w, pid_atom, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
  }
  // Only a viewable window can take the focus, hence the mapping.
  XMapWindow(d, w);
  XSync(d, 0);
  return w;
}

unsigned long TestWindows::child(unsigned long parent) {
  Display* d = state_->display;
  const ::Window w = XCreateSimpleWindow(d, parent, 0, 0, 10, 10, 0, 0, 0);
  XMapWindow(d, w);
  XSync(d, 0);
  return w;
}

void TestWindows::focus(unsigned long window) {
  XSetInputFocus(state_->display, window, RevertToPointerRoot, CurrentTime);
  XSync(state_->display, 0);
}

void TestWindows::focus_pointer_root() {
  XSetInputFocus(state_->display, PointerRoot, RevertToPointerRoot, CurrentTime);
  XSync(state_->display, 0);
}

void TestWindows::set_active(unsigned long window) {
  Display* d = state_->display;
  const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", 0);
  if (window == 0) {
    XDeleteProperty(d, DefaultRootWindow(d), active);
  } else {
    long value = static_cast<long>(window);
    XChangeProperty(d, DefaultRootWindow(d), active, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&value), 1);
  }
  XSync(d, 0);
}

void TestWindows::set_class(unsigned long window, const std::string& instance, const std::string& name) {
  XClassHint hint{const_cast<char*>(instance.c_str()), const_cast<char*>(name.c_str())};
  XSetClassHint(state_->display, window, &hint);
  XSync(state_->display, 0);
}

// _NET_ACTIVE_WINDOW is left alone, so it can go on naming the destroyed window.
void TestWindows::destroy(unsigned long window) {
  XDestroyWindow(state_->display, window);
  XSync(state_->display, 0);
}

}  // namespace velmora::devices::testing
