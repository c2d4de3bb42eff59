#pragma once
// Windows looked up by their UTF-8 title (_NET_WM_NAME), for titles beyond Latin-1.
#include <optional>
#include <string>

#include "tests/e2e/harness.hpp"

namespace velmora::e2e {

// The largest window whose _NET_WM_NAME is `title`.
std::optional<XWindowInfo> find_window_utf8(const std::string& title);

}  // namespace velmora::e2e
