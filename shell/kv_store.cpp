#include "shell/kv_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>

#include "core/common/bounded_json.hpp"
#include "shell/private_files.hpp"

namespace velmora::shell {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string os_error(std::string_view what, const fs::path& path, int error) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(error);
}

std::string registry_key(const fs::path& path) {
  std::error_code ignored;
  auto key = fs::weakly_canonical(fs::absolute(path, ignored), ignored).string();
  return key.empty() ? path.string() : key;
}

// One lock per store file, so saves from the main thread and from a worker do not
// interleave their read-merge-write steps.
std::mutex& lock_for(const fs::path& path) {
  static std::mutex registry_lock;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  auto key = registry_key(path);
  std::lock_guard guard(registry_lock);
  auto& slot = locks[key];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

// The keys of each store file that this process has looked up, set or removed: the keys
// the program knows. Everything else in a file came from elsewhere.
struct KnownKeys {
  std::mutex lock;
  std::map<std::string, std::set<std::string, std::less<>>> by_file;
};
KnownKeys& known_keys() {
  static KnownKeys known;
  return known;
}
void note_known_key(const std::string& file_key, std::string_view key) {
  auto& known = known_keys();
  std::lock_guard guard(known.lock);
  known.by_file[file_key].emplace(key);
}
// `values` without the keys that the program does not know.
json only_known_keys(const std::string& file_key, const json& values) {
  auto& known = known_keys();
  std::lock_guard guard(known.lock);
  const auto& keys = known.by_file[file_key];
  json kept = json::object();
  for (auto it = values.begin(); it != values.end(); ++it)
    if (keys.contains(it.key())) kept[it.key()] = it.value();
  return kept;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }
  int get() const { return fd_; }
  // Closes now and reports the close error, which can carry a deferred write error.
  int close_checked() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
};

enum class ReadState { ok, missing, unreadable };

struct FileRead {
  ReadState state = ReadState::missing;
  std::string bytes;
  bool too_large = false;  // unreadable because it is past `limit`
};

// Reads the whole file, or no more than `limit` bytes of it: a larger file is unreadable.
FileRead read_whole_file(const fs::path& path, std::size_t limit = static_cast<std::size_t>(-1)) {
  FileRead result;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    result.state = (errno == ENOENT || errno == ENOTDIR) ? ReadState::missing : ReadState::unreadable;
    return result;
  }
  FileDescriptor file(fd);
  struct stat info {};
  if (::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::uintmax_t>(info.st_size) > limit) {
    result.state = ReadState::unreadable;
    result.too_large = true;
    return result;
  }
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      result.state = ReadState::unreadable;  // also EISDIR: a folder where the file should be
      result.bytes.clear();
      return result;
    }
    result.bytes.append(buffer, static_cast<std::size_t>(n));
    if (result.bytes.size() > limit) {  // grew since the size was taken
      result.state = ReadState::unreadable;
      result.too_large = true;
      result.bytes.clear();
      return result;
    }
  }
  result.state = ReadState::ok;
  return result;
}

// Anything nested past kMaxStoreDepth makes a store unreadable.
json parse_store_text(const std::string& bytes) { return parse_bounded_json(bytes, kMaxStoreDepth); }

std::string store_text(const json& values, bool indented) {
  auto text = values.dump(indented ? 2 : -1, ' ', false, json::error_handler_t::replace);
  text += '\n';
  return text;
}

struct StoreRead {
  json values = json::object();
  bool present = false;     // something is at the path
  bool unreadable = false;  // ... and it is not a store
  bool too_large = false;   // ... because of its size
};

StoreRead read_store(const fs::path& path) {
  StoreRead store;
  auto file = read_whole_file(path, kMaxStoreBytes);
  if (file.state == ReadState::missing) return store;
  store.present = true;
  if (file.state == ReadState::ok) {
    auto parsed = parse_store_text(file.bytes);
    if (parsed.is_object()) {
      store.values = std::move(parsed);
      return store;
    }
  }
  store.unreadable = true;
  store.too_large = file.too_large;
  return store;
}

Status write_all(int fd, std::string_view bytes, const fs::path& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error("write", path, errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string unix_seconds() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

Status copy_file_bytes(const fs::path& from, const fs::path& to) {
  auto file = read_whole_file(from);
  if (file.state != ReadState::ok) return fail("cannot read it");
  const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(os_error("create", to, errno));
  FileDescriptor out(fd);
  auto written = write_all(out.get(), file.bytes, to);
  if (written && ::fsync(out.get()) != 0) written = fail(os_error("sync", to, errno));
  if (written) {
    if (const int error = out.close_checked(); error != 0) written = fail(os_error("close", to, error));
  }
  if (!written) ::unlink(to.c_str());
  return written;
}

enum class KeepAside {
  copy,             // the file stays where it is
  copy_else_move,   // the caller replaces it next; a file that cannot be read is moved
  move,             // the caller replaces it next; too large to copy on the caller's thread
};

// Keeps the file at `path` under a free "<name>.corrupt-<seconds>" name.
Result<fs::path> keep_aside_impl(const fs::path& path, KeepAside how) {
  const std::string base = path.string() + ".corrupt-" + unix_seconds();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path target = attempt == 0 ? fs::path(base) : fs::path(base + "-" + std::to_string(attempt));
    struct stat info {};
    if (::lstat(target.c_str(), &info) == 0) continue;  // name taken
    if (how == KeepAside::move) {
      if (::rename(path.c_str(), target.c_str()) == 0) return target;
      return fail("keep a copy of " + path.string() + ": " + os_error("move", path, errno));
    }
    auto copied = copy_file_bytes(path, target);
    if (copied) return target;
    if (how == KeepAside::copy_else_move && ::rename(path.c_str(), target.c_str()) == 0) return target;
    return fail("keep a copy of " + path.string() + ": " + copied.error());
  }
  return fail("keep a copy of " + path.string() + ": no free name");
}

void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  FileDescriptor dir(fd);
  ::fsync(dir.get());  // best effort: the rename itself has already happened
}

fs::path folder_of(const fs::path& path) {
  auto folder = path.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

// Writes `bytes` to a new temporary file beside `path`, synced to disk; gives its name.
Result<fs::path> write_temporary(const fs::path& path, std::string_view bytes) {
  std::string name = path.string() + ".tmp-XXXXXX";
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return fail(os_error("create a temporary file in", folder_of(path), errno));
  const fs::path temporary(name);
  FileDescriptor file(fd);
  Status status = write_all(file.get(), bytes, temporary);
  if (status && ::fsync(file.get()) != 0) status = fail(os_error("sync", temporary, errno));
  if (status) {
    if (const int error = file.close_checked(); error != 0) status = fail(os_error("close", temporary, error));
  }
  if (!status) {
    ::unlink(temporary.c_str());
    return std::move(status).take_error();
  }
  return temporary;
}

Status replace_with(const fs::path& temporary, const fs::path& path) {
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return fail(os_error("replace", path, error));
  }
  sync_folder(folder_of(path));
  return {};
}

// True for the names that write_temporary gives: "<name>.tmp-" and six letters or digits.
bool is_temporary_of(const std::string& name, const std::string& store_name) {
  const std::string prefix = store_name + ".tmp-";
  if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// A save that was killed between writing its temporary file and renaming it leaves the file
// behind. Called under the store's lock, so no save of this process has one open.
void remove_stale_temporaries(const fs::path& path) {
  static std::mutex done_lock;
  static std::set<std::string> done;
  {
    std::lock_guard guard(done_lock);
    std::error_code ignored;
    if (!done.insert(fs::absolute(path, ignored).lexically_normal().string()).second) return;
  }
  const std::string store_name = path.filename().string();
  std::error_code error;
  for (fs::directory_iterator it(folder_of(path), error), end; !error && it != end; it.increment(error)) {
    if (!is_temporary_of(it->path().filename().string(), store_name)) continue;
    std::error_code ignored;
    if (it->symlink_status(ignored).type() == fs::file_type::regular) ::unlink(it->path().c_str());
  }
}

}  // namespace

Result<KvStore> KvStore::open(fs::path path) {
  if (path.empty() || !path.has_filename()) return fail("store path has no file name: " + path.string());
  std::lock_guard guard(lock_for(path));
  remove_stale_temporaries(path);
  auto store = read_store(path);
  auto key = registry_key(path);
  return KvStore(std::move(path), std::move(key), std::move(store.values), store.unreadable);
}

std::optional<json> KvStore::get(std::string_view key) const {
  note_known_key(file_key_, key);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return *it;
}

void KvStore::set(std::string key, json value) {
  note_known_key(file_key_, key);
  values_[key] = value;
  changes_.push_back({std::move(key), std::move(value)});
}

bool KvStore::remove(std::string_view key) {
  note_known_key(file_key_, key);
  auto it = values_.find(key);
  const bool present = it != values_.end();
  if (present) values_.erase(it);
  changes_.push_back({std::string(key), std::nullopt});
  return present;
}

Status KvStore::save() {
  std::lock_guard guard(lock_for(path_));
  // Start from what is on disk now, so keys saved by other handles survive.
  auto current = read_store(path_);
  json merged = std::move(current.values);
  for (const auto& change : changes_) {
    if (change.value) {
      merged[change.key] = *change.value;
    } else {
      merged.erase(change.key);
    }
  }

  if (auto created = create_private_folders(folder_of(path_)); !created) return created;

  auto text = store_text(merged, true);
  // Keys that came from elsewhere (another version, a hand edit) and the indentation can
  // take the file past what the next open reads. Rather than refusing every later save, the
  // file is kept aside and saved with only the keys the program knows.
  bool dropped_keys = false;
  if (text.size() > kMaxStoreBytes && !current.unreadable) {
    auto known = only_known_keys(file_key_, merged);
    for (const bool indented : {true, false}) {
      auto smaller = store_text(known, indented);
      if (smaller.size() > kMaxStoreBytes) continue;
      dropped_keys = known.size() != merged.size();
      text = std::move(smaller);
      merged = std::move(known);
      break;
    }
  }
  // Never write what the next open would refuse to read.
  if (text.size() > kMaxStoreBytes)
    return fail("the store would be larger than " + std::to_string(kMaxStoreBytes) + " bytes");
  auto temporary = write_temporary(path_, text);
  if (!temporary) return std::move(temporary).take_error();

  if (current.unreadable || (dropped_keys && current.present)) {
    auto kept = keep_aside_impl(path_, current.too_large ? KeepAside::move : KeepAside::copy_else_move);
    if (!kept) {
      ::unlink(temporary->c_str());
      return std::move(kept).take_error();
    }
  }
  if (auto replaced = replace_with(*temporary, path_); !replaced) return replaced;

  values_ = std::move(merged);
  changes_.clear();
  unreadable_ = false;
  return {};
}

Status write_file_atomically(const fs::path& path, std::string_view bytes) {
  auto temporary = write_temporary(path, bytes);
  if (!temporary) return std::move(temporary).take_error();
  return replace_with(*temporary, path);
}

Result<fs::path> keep_aside(const fs::path& path) {
  std::lock_guard guard(lock_for(path));
  return keep_aside_impl(path, KeepAside::copy);
}

}  // namespace velmora::shell
