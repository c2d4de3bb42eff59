#pragma once
// Key presses through the desktop's RemoteDesktop portal (org.freedesktop.portal.RemoteDesktop),
// which reach native Wayland windows on GNOME and KDE. The keys go as key symbols, so the
// compositor maps them to the user's layout. The desktop asks the user first, so the program
// opens one session at the first need and keeps it while the desktop does; the user's refusal
// holds until the program starts again, any other failure until the next ask. The portal's
// answers arrive on the main loop.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/common/result.hpp"
#include "shell/devices/keyboard.hpp"

namespace velmora::devices {

// Opens the session when none is open or being opened, also after an opening that failed (but
// not after the user's refusal): each dictation asks again. Any thread.
void ask_for_portal_keyboard();

// Opens the session when none is open or being opened (an opening that failed stays failed),
// then waits on the calling thread until the desktop has answered, at most `limit`. On the
// main thread it only starts the opening.
void wait_for_portal_keyboard(std::chrono::milliseconds limit);

// Main thread: a keyboard on the open session, or why there is none.
Result<std::unique_ptr<Keyboard>> make_portal_keyboard();

// Where the user's answer is kept from one run to the next, for portals that can keep it
// (RemoteDesktop version 2 on): `load` gives the token kept last time ("" for none), `save`
// keeps the one the desktop gives. Set once at start, before the first key.
struct PortalPermissionStore {
  std::function<std::string()> load;
  std::function<void(const std::string&)> save;
};
void keep_portal_permission(PortalPermissionStore store);

}  // namespace velmora::devices
