#pragma once
// The application in the foreground: the process behind the active window.
#include <filesystem>
#include <optional>

namespace velmora::devices {

// The executable of the foreground window's process: on sway the focused window of its tree,
// on KDE KWin's active window (both know the native Wayland windows too); else, and when they
// name no process, the window manager's active X11 window (_NET_ACTIVE_WINDOW), else the
// window holding the keyboard focus, then its _NET_WM_PID; then that process's /proc entry.
// None when any step finds nothing.
std::optional<std::filesystem::path> foreground_executable();

}  // namespace velmora::devices
