#pragma once
// The desktop clipboard. Main thread only (the desktop's clipboard lives in its event loop).
#include <string_view>

#include "core/common/result.hpp"

namespace velmora::devices {

Status set_clipboard_text(std::string_view text);

}  // namespace velmora::devices
