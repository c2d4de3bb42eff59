#pragma once
// Key-value store service: one JSON file holding an object of keys -> JSON values.
//
// open() reads the file once; get/set/remove work on that copy; save() writes the
// file atomically (temporary file in the same folder, fsync, rename). save() merges:
// under a per-file lock it re-reads the file and applies only this handle's own
// set/remove calls, so two handles that change different keys never undo each other.
//
// A file that is missing opens as an empty store. A file that cannot be read, is not
// JSON, is JSON but not an object, is larger than kMaxStoreBytes or nests deeper than
// kMaxStoreDepth also opens as an empty store; the next save keeps that file beside the
// store ("<name>.corrupt-<unix seconds>") before replacing it, so nothing the user had is
// lost. The limits keep every load and save small and bounded: they run on the main thread.
// A save that would take the file past kMaxStoreBytes keeps the file aside in the same way
// and writes only the keys the program knows (see save()).
//
// The first open of a path in a process removes the temporary files that saves of an
// earlier run left behind when they were killed ("<name>.tmp-XXXXXX").
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/common/result.hpp"

namespace velmora::shell {

// Far beyond what any record of the program needs: its settings take a few kilobytes, and
// well under 100 with every built-in term switched off. A save of a store this size still takes
// only some tens of milliseconds.
inline constexpr std::size_t kMaxStoreBytes = 256 * 1024;
// Nesting of objects and arrays, the store's own object counting as the first level.
inline constexpr std::size_t kMaxStoreDepth = 64;

class KvStore {
 public:
  static Result<KvStore> open(std::filesystem::path path);

  // The stored value, or nothing when the key is absent.
  std::optional<nlohmann::json> get(std::string_view key) const;
  void set(std::string key, nlohmann::json value);
  // True when the key was present.
  bool remove(std::string_view key);
  // Writes the store to its file. On failure the old file is left as it was. When the file
  // would grow past kMaxStoreBytes, it is kept aside (as an unreadable one is) and written
  // with only the keys that this process has looked up, set or removed, indented when that
  // fits; a store whose known keys alone are too large is not written.
  Status save();

  const std::filesystem::path& path() const { return path_; }
  // True when the file was there at open but could not be read as a store.
  bool opened_unreadable() const { return unreadable_; }

 private:
  struct Change {
    std::string key;
    std::optional<nlohmann::json> value;  // none: remove
  };

  KvStore(std::filesystem::path path, std::string file_key, nlohmann::json values, bool unreadable)
      : path_(std::move(path)), file_key_(std::move(file_key)), values_(std::move(values)), unreadable_(unreadable) {}

  std::filesystem::path path_;
  std::string file_key_;  // the file's absolute path, shared by every handle of it
  nlohmann::json values_;  // always an object
  std::vector<Change> changes_;
  bool unreadable_ = false;
};

// Replaces `path` with `bytes` atomically: a reader sees the old file or the new one,
// never a part. On failure the old file is untouched and no temporary file is left.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Keeps a copy of the file at `path` beside it as "<name>.corrupt-<unix seconds>"
// (a further "-N" when that name is taken) and gives the name used.
Result<std::filesystem::path> keep_aside(const std::filesystem::path& path);

}  // namespace velmora::shell
