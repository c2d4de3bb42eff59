#pragma once
// The self-update service: where to look for updates and which key signs them.
// The check and install flows live with the program's updater.
#include <string>
#include <vector>

#include "shell/context.hpp"

namespace velmora::shell {

class Updater {
 public:
  explicit Updater(UpdaterSettings settings, std::string current_version)
      : settings_(std::move(settings)), version_(std::move(current_version)) {}
  const UpdaterSettings& settings() const { return settings_; }
  const std::string& current_version() const { return version_; }

 private:
  UpdaterSettings settings_;
  std::string version_;
};

}  // namespace velmora::shell
