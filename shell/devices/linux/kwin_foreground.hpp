#pragma once
// The application in the foreground on KDE Plasma: KWin alone knows its native Wayland windows,
// so a small script that KWin runs for us sends back the active window's process.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>

namespace velmora::devices {

// The process id of KWin's active window (native or Xwayland). None when KWin is not on the
// session bus, has no active window, or has not answered within `limit`; the query runs on a
// thread of its own and never holds the caller longer than that.
std::optional<pid_t> kwin_active_pid(std::chrono::milliseconds limit = std::chrono::milliseconds(500));

}  // namespace velmora::devices
