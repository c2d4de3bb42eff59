#include "apps/desktop/platform/front_app.hpp"

#include "core/unicode/unicode.hpp"
#include "shell/devices/foreground_window.hpp"

namespace velmora::platform {

settings::FrontApp front_app_from_path(std::string_view path) {
  const std::string valid = unicode::to_valid_utf8(path);
  const auto slash = valid.find_last_of("\\/");
  const std::string file = slash == std::string::npos ? valid : valid.substr(slash + 1);
  settings::FrontApp app;
  app.id = unicode::to_lower(file);
  app.name = file.ends_with(".exe") ? file.substr(0, file.size() - 4) : file;
  return app;
}

std::optional<settings::FrontApp> front_app() {
  auto exe = devices::foreground_executable();
  if (!exe) return std::nullopt;
  return front_app_from_path(exe->string());
}

}  // namespace velmora::platform
