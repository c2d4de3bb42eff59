#pragma once
// The application in the foreground: the process behind the active window.
#include <filesystem>
#include <optional>

namespace velmora::devices {

// The executable of the foreground window's process: the window manager's active window
// (_NET_ACTIVE_WINDOW), else the window holding the keyboard focus, then its _NET_WM_PID and
// that process's /proc entry. None when any step finds nothing. On KDE, KWin's own active
// window comes first (it knows the native Wayland windows too).
std::optional<std::filesystem::path> foreground_executable();

}  // namespace velmora::devices
