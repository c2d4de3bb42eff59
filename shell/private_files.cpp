/*
 * Keeps folders and files closed to group and others, by creating them with tight modes and by
 * clearing those bits on ones that exist. make_private_folder builds on create_private_folders,
 * and drop_shared_access is the step it shares with make_private_tree. Failures come back as the
 * action, the path and the system's reason, except from make_private_tree, which reports none.
 */
#include "shell/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace velmora::shell {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kGroupAndOther = S_IRWXG | S_IRWXO;

std::string os_error(std::string_view what, const fs::path& path, int error) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(error);
}

// Drops group and other access from what is at `path`, itself and not a link's target.
Status drop_shared_access(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return fail(os_error("inspect", path, errno));
  if (S_ISLNK(info.st_mode) || (info.st_mode & kGroupAndOther) == 0) return {};
  // chmod follows links, so links must have returned before this. The 07777 mask strips the file
  // type bits: 0755 becomes 0700, 0644 becomes 0600.
  if (::chmod(path.c_str(), info.st_mode & 07777 & ~kGroupAndOther) != 0) return fail(os_error("protect", path, errno));
  return {};
}

}  // namespace

Status create_private_folders(const fs::path& folder) {
  fs::path so_far;
  for (const auto& part : folder) {
    so_far /= part;
    if (::mkdir(so_far.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return fail(os_error("create", so_far, errno));
  }
  std::error_code ec;
  // mkdir reports EEXIST for a plain file too, so the loop can pass with a file at the end of the
  // path.
  if (!fs::is_directory(folder, ec)) return fail(os_error("create", folder, ENOTDIR));
  return {};
}

Status make_private_folder(const fs::path& folder) {
  if (auto created = create_private_folders(folder); !created) return created;
  return drop_shared_access(folder);
}

Status make_private_file(const fs::path& file) {
  // The mode counts only when the file is created, so an existing one still needs the fchmod
  // below. O_NOFOLLOW makes the open fail when the last part is a link.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(os_error("open", file, errno));
  struct stat info {};
  Status status;
  if (::fstat(fd, &info) != 0) {
    status = fail(os_error("inspect", file, errno));
  } else if ((info.st_mode & kGroupAndOther) != 0 && ::fchmod(fd, info.st_mode & 07777 & ~kGroupAndOther) != 0) {
    status = fail(os_error("protect", file, errno));
  }
  ::close(fd);
  return status;
}

void make_private_tree(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return;
  (void)drop_shared_access(folder);
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec))
    (void)drop_shared_access(it->path());
}

}  // namespace velmora::shell
