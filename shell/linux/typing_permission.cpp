/*
 * Keeps the portal's token as the first line of one file, through a pair of functions that each
 * hold the path.
 */
#include "shell/linux/typing_permission.hpp"

#include <fstream>
#include <string>

#include "shell/kv_store.hpp"
#include "shell/log.hpp"
#include "shell/private_files.hpp"

namespace velmora::shell {

devices::PortalPermissionStore typing_permission_in(std::filesystem::path file) {
  return {
      [file] {
        // A missing file leaves the token empty.
        std::ifstream in(file);
        std::string token;
        std::getline(in, token);
        return token;
      },
      [file](const std::string& token) {
        Status kept = make_private_folder(file.parent_path());
        if (kept) kept = write_file_atomically(file, token + '\n');
        // The caller gets no error; a failed save is only logged.
        if (!kept) log::warn("mirel_lib", "typing permission: {}", kept.error());
      }};
}

}  // namespace velmora::shell
