#pragma once
// The application in the foreground when a dictation starts.
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/settings/settings.hpp"
#include "shell/devices/foreground_window.hpp"

namespace velmora::platform {

// From an executable path: `id` the lower-cased file name, `name` the file name without a
// final lower-case ".exe".
settings::FrontApp front_app_from_path(std::string_view path);

// The foreground application of a dictation, asked for at its start without holding the
// caller: the desktop's answer arrives a moment later. None when no foreground application
// can be found; nothing is logged.
class FrontAppAnswer {
 public:
  explicit FrontAppAnswer(std::shared_future<devices::ForegroundWindow> window) : window_(std::move(window)) {}
  // An answer that is there already.
  static FrontAppAnswer known(std::optional<std::filesystem::path> executable);
  // What is known now: none while the desktop has not answered.
  std::optional<settings::FrontApp> if_known() const;
  // Waits for the answer, which the desktop's query bounds.
  std::optional<settings::FrontApp> get() const;
  // The X11 window class that came with it (empty where none did); waits as get() does.
  const std::vector<std::string>& window_class() const;

 private:
  std::shared_future<devices::ForegroundWindow> window_;
};
FrontAppAnswer ask_front_app();

}  // namespace velmora::platform
