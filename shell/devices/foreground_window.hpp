#pragma once
// The application in the foreground: the process behind the active window.
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace velmora::devices {

struct ForegroundWindow {
  std::optional<std::filesystem::path> executable;
  // The WM_CLASS names (instance, then class) of the active X11 window, when that window is
  // the one in the foreground: they name an application whose executable is an interpreter.
  std::vector<std::string> window_class;
  bool operator==(const ForegroundWindow&) const = default;
};

// The executable of the foreground window's process: on sway the focused window of its tree,
// on KDE KWin's active window (both know the native Wayland windows too); else, and when they
// name no process, the window manager's active X11 window (_NET_ACTIVE_WINDOW), else the
// window holding the keyboard focus, then its _NET_WM_PID; then that process's /proc entry.
// None when any step finds nothing.
std::optional<std::filesystem::path> foreground_executable();
// The same with the window's class.
ForegroundWindow foreground_window();

// The same for a caller that must not wait (the main loop at a dictation's start): sway's or
// KWin's answer, which may take up to its own limit, comes on a thread of its own. The active
// X11 window, the fallback, is read at once on the calling thread, since the X error handler
// that read sets is the whole process's.
std::shared_future<ForegroundWindow> ask_foreground_window();

}  // namespace velmora::devices
