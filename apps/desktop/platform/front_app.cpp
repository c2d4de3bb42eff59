/*
 * Turns the desktop's answer about the foreground window into the id and name of an application.
 * ask_front_app starts the query, and the answer is converted on each read.
 */
#include "apps/desktop/platform/front_app.hpp"

#include "core/unicode/unicode.hpp"

namespace velmora::platform {

settings::FrontApp front_app_from_path(std::string_view path) {
  const std::string valid = unicode::to_valid_utf8(path);
  // Both separators count. "C:\Apps\Code.exe" gives id "code.exe" and name "Code"; a path without
  // a separator is used whole.
  const auto slash = valid.find_last_of("\\/");
  const std::string file = slash == std::string::npos ? valid : valid.substr(slash + 1);
  settings::FrontApp app;
  app.id = unicode::to_lower(file);
  app.name = file.ends_with(".exe") ? file.substr(0, file.size() - 4) : file;
  return app;
}

FrontAppAnswer FrontAppAnswer::known(std::optional<std::filesystem::path> executable) {
  std::promise<devices::ForegroundWindow> answer;
  answer.set_value({std::move(executable), {}});
  return FrontAppAnswer(answer.get_future().share());
}

std::optional<settings::FrontApp> FrontAppAnswer::if_known() const {
  // A zero wait only polls, so get() below cannot block.
  if (window_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return std::nullopt;
  return get();
}

std::optional<settings::FrontApp> FrontAppAnswer::get() const {
  // The reference stays valid because window_ keeps the shared state alive.
  const auto& exe = window_.get().executable;
  if (!exe) return std::nullopt;
  return front_app_from_path(exe->string());
}

const std::vector<std::string>& FrontAppAnswer::window_class() const { return window_.get().window_class; }

FrontAppAnswer ask_front_app() { return FrontAppAnswer(devices::ask_foreground_window()); }

}  // namespace velmora::platform
