#pragma once
// The application's entry for the desktop, named after the identifier, so that the desktop
// knows the program's id (window icons, the portals) and which windows are the program's (their
// class, the product's name). An installed program has one already; run from its build folder,
// the program writes its own into the user's applications folder, with its icon in the user's
// icon theme.
#include <filesystem>
#include <string>
#include <vector>

#include "core/common/result.hpp"

namespace velmora::shell {

struct DesktopEntryPlaces {
  std::filesystem::path user_data;                // XDG_DATA_HOME
  std::vector<std::filesystem::path> system_data;  // XDG_DATA_DIRS
};
DesktopEntryPlaces default_desktop_entry_places();

std::string desktop_entry_text(const std::string& name, const std::string& identifier,
                               const std::filesystem::path& program);

// Writes the entry (and the PNG icon, when there is one) unless an installed one exists;
// changes nothing when ours is up to date. The entry's path, or none when installed.
Result<std::filesystem::path> write_desktop_entry(const DesktopEntryPlaces& places, const std::string& name,
                                                  const std::string& identifier, const std::filesystem::path& program,
                                                  const std::string& icon_png);

}  // namespace velmora::shell
