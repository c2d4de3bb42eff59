#pragma once
// Where the RemoteDesktop portal can keep the user's permission to type, its token waits for
// the next run in a file of the user's alone. Each new token replaces the file whole, as the
// settings are written, so a write that fails part way leaves the token before it.
#include <filesystem>

#include "shell/devices/linux/portal_keyboard.hpp"

namespace velmora::shell {

devices::PortalPermissionStore typing_permission_in(std::filesystem::path file);

}  // namespace velmora::shell
