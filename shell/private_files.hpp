#pragma once
// The program's own folders and files are for its user alone: they hold settings, logs with
// the names of the applications dictated into, timings, and the web page's local storage
// with the unsent feedback. Folders are made 0700 and files 0600; ones made by an earlier
// version, or by a library with its own defaults, lose their group and other access.
#include <filesystem>

#include "core/common/result.hpp"

namespace velmora::shell {

// Creates `folder` and every missing parent as 0700. Folders that exist are left as they are.
Status create_private_folders(const std::filesystem::path& folder);

// create_private_folders, then takes group and other access away from `folder` itself.
Status make_private_folder(const std::filesystem::path& folder);

// Creates an empty file as 0600 when there is none; takes group and other access away from
// one that is there. Its content is left alone.
Status make_private_file(const std::filesystem::path& file);

// Takes group and other access away from `folder` and from every folder and file under it.
// Symbolic links are not followed; what cannot be changed is left as it is.
void make_private_tree(const std::filesystem::path& folder);

}  // namespace velmora::shell
