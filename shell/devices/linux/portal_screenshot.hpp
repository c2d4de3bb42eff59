#pragma once
// The screen through the desktop's Screenshot portal (org.freedesktop.portal.Screenshot), for
// Wayland sessions, where no client may read the screen itself. The request is
// non-interactive: the desktop takes the picture at once, or first asks the user once
// whether the program may (GNOME). Any thread: the answer is awaited on a main context of
// the calling thread's own.
#include <optional>

#include "shell/devices/screen_capture.hpp"

namespace velmora::devices {

// The desktop's picture cut to `monitor` (in the picture's pixels), or the whole picture when
// no monitor is given; nothing when the portal refuses, fails or does not answer within 30 s,
// or the monitor does not lie within the picture.
std::optional<ScreenImage> capture_through_portal(std::optional<MonitorRect> monitor);

}  // namespace velmora::devices
