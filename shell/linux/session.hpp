#pragma once
// The kind of desktop session, found once at start from what the session offers: the
// Wayland compositor's globals, the desktop's names on the session bus, an X server beside
// the compositor (Xwayland), and the portal's global shortcuts.
#include <string>
#include <vector>

#include "shell/devices/routes.hpp"

namespace velmora::shell {

enum class SessionKind { x11, gnome, kde, wlroots, wayland };

struct SessionOffers {
  bool wayland = false;                // a compositor answered on WAYLAND_DISPLAY
  std::vector<std::string> globals;    // the interfaces the compositor advertises
  std::vector<std::string> bus_names;  // the names on the session bus
  bool x_display = false;              // an X server answered on DISPLAY
};

struct Session {
  SessionKind kind = SessionKind::x11;
  bool xwayland = false;
  bool portal_shortcuts = false;
  bool data_control = false;      // wlr-data-control: the clipboard without a focused window
  bool virtual_keyboard = false;  // the virtual-keyboard protocol: keys without a portal
  bool wayland() const { return kind != SessionKind::x11; }
};

Session classify_session(const SessionOffers& offers);
// The devices' ways in this session: X11's in an X11 session; in a Wayland one the
// compositor's own where it offers them, the portals where it does not.
devices::DeviceRoutes device_routes_for(const Session& session);
// Asks the compositor, the bus and the X server beside it; an X11 session is not asked.
SessionOffers find_session_offers();
// Whether xdg-desktop-portal has GlobalShortcuts (starting the portal if the bus can).
bool portal_has_shortcuts();
// "X11", "Wayland (GNOME)", "Wayland (KDE)", "Wayland (wlroots)", "Wayland"
std::string session_name(const Session& session);

}  // namespace velmora::shell
