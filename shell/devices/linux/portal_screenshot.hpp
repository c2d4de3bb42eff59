#pragma once
// The screen through the desktop's Screenshot portal (org.freedesktop.portal.Screenshot), for
// Wayland sessions, where no client may read the screen itself. The request is
// non-interactive: the desktop takes the picture at once, or first asks the user once
// whether the program may (GNOME). The portal's answer arrives on the main loop, and the
// calling thread waits for it: never the main thread.
#include <optional>

#include "shell/devices/screen_capture.hpp"

namespace velmora::devices {

// Where `monitor` lies in a picture of the whole `desktop` (both in the desktop's layout, as
// the windows see it) that is `width` × `height` of the picture's own pixels: the same
// rectangle when the sizes agree, scaled by theirs when they do not (scaled monitors).
MonitorRect monitor_in_picture(const MonitorRect& monitor, const MonitorRect& desktop, std::int32_t width,
                               std::int32_t height);

// The desktop's picture cut to `monitor`, or the whole picture when no monitor is given;
// nothing when the portal refuses, fails or does not answer within 30 s, when the file it
// names is no regular file or too large, or when the monitor does not lie within the picture.
// A file the portal made for the request is removed once read. The monitor is in the picture's pixels, or, with `desktop`
// (the bounding box of all monitors), in the desktop's layout (see monitor_in_picture).
std::optional<ScreenImage> capture_through_portal(std::optional<MonitorRect> monitor,
                                                  std::optional<MonitorRect> desktop = std::nullopt);

}  // namespace velmora::devices
