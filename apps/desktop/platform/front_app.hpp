#pragma once
// The application in the foreground when a dictation starts.
#include <optional>
#include <string_view>

#include "apps/desktop/settings/settings.hpp"

namespace velmora::platform {

// From an executable path: `id` the lower-cased file name, `name` the file name without a
// final lower-case ".exe".
settings::FrontApp front_app_from_path(std::string_view path);

// None when no foreground application can be found; nothing is logged.
std::optional<settings::FrontApp> front_app();

}  // namespace velmora::platform
