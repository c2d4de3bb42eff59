#pragma once
// Launch at login: on Linux an XDG autostart entry "<product>.desktop".
#include <filesystem>
#include <string>
#include <vector>

#include "core/common/result.hpp"

namespace velmora::shell {

class Autostart {
 public:
  Autostart(std::string product_name, std::filesystem::path program, std::vector<std::string> args,
            std::filesystem::path autostart_dir);

  Status enable();
  Status disable();
  Result<bool> is_enabled() const;

  const std::filesystem::path& entry_path() const { return entry_; }

 private:
  std::string product_;
  std::filesystem::path program_;
  std::vector<std::string> args_;
  std::filesystem::path entry_;
};

// "~/.config/autostart" ($XDG_CONFIG_HOME honoured).
std::filesystem::path default_autostart_dir();
// The desktop entry's Exec value as the file holds it: the program and its arguments quoted as
// the Exec key asks, then escaped as a key file's strings are.
std::string desktop_exec_line(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace velmora::shell
