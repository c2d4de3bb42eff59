/*
 * Tests the JSON key-value store against real files in temporary folders. A handle reads the file
 * when it is opened, collects set and remove calls in memory and writes them on save, so the tests
 * parse the file or open a fresh handle to see what was really stored. Two parameterised suites
 * run one test body each over a table of unreadable files and a table of write faults. The folder
 * listing is checked for settings.json.tmp- names, left by a write, and settings.json.corrupt-
 * names, old files kept aside. Tests that depend on file permissions drop the process's override
 * first and skip where that cannot be done.
 */
#include "shell/kv_store.hpp"

#include <gtest/gtest.h>

#include "core/common/testing/files.hpp"
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velmora::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using velmora::test_support::read_bytes;
using velmora::test_support::write_bytes;

// A folder of the test's own.
struct TempFolder : velmora::test_support::TempFolder {
  TempFolder() : velmora::test_support::TempFolder("velmora-kv") {}
};

// rfind with position 0 can match only at the start of the name, so this is a prefix test.
// Directory order is unspecified, so callers use just the count or a single expected element.
std::vector<std::string> names_in(const fs::path& folder, const std::string& prefix) {
  std::vector<std::string> names;
  for (auto& entry : fs::directory_iterator(folder)) {
    auto name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0) names.push_back(name);
  }
  return names;
}

using velmora::test_support::WithoutPermissionOverride;

// Turns a failed open into an exception carrying the store's error text, so that a test can go on
// with a plain KvStore instead of checking a result each time.
KvStore open_ok(const fs::path& path) {
  auto store = KvStore::open(path);
  if (!store) throw std::runtime_error(store.error());
  return std::move(store).value();
}

// A depth of 3 gives [[[]]]: the innermost array is empty, so the depth is exactly the number of
// nested arrays.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(KvStore, MissingFileOpensEmptyAndSaveCreatesFolderAndFile) {
  TempFolder temp;
  const auto path = temp.path() / "data" / "app" / "settings.json";
  auto store = open_ok(path);
  // A missing file is the normal first start, not damage: the handle is empty but the unreadable
  // flag stays false.
  EXPECT_FALSE(store.opened_unreadable());
  EXPECT_FALSE(store.get("settings"));

  store.set("settings", json{{"b", 1}, {"a", "x"}});
  store.set("overlayPos", json::array({812, 1032}));
  ASSERT_TRUE(store.save()) << "save failed";

  const auto on_disk = json::parse(read_bytes(path));
  // JSON objects compare by key and value, so the order in which b and a were given does not
  // matter.
  EXPECT_EQ(on_disk, (json{{"settings", {{"a", "x"}, {"b", 1}}}, {"overlayPos", {812, 1032}}}));
  // A new handle has to read the file, which the first handle's memory could not prove.
  auto again = open_ok(path);
  EXPECT_EQ(again.get("overlayPos"), json::array({812, 1032}));
}

TEST(KvStore, RemoveDeletesOnlyThatKey) {
  TempFolder temp;
  const auto path = temp.path() / "settings.json";
  write_bytes(path, R"({"overlayPos":[1,2],"settings":{"a":true}})");
  auto store = open_ok(path);
  EXPECT_TRUE(store.remove("overlayPos"));
  // The result says whether the key was there: the first call removes it, the second finds
  // nothing.
  EXPECT_FALSE(store.remove("overlayPos"));
  EXPECT_FALSE(store.get("overlayPos"));
  ASSERT_TRUE(store.save());
  EXPECT_EQ(json::parse(read_bytes(path)), (json{{"settings", {{"a", true}}}}));
}

// Two handles that each change their own key (the settings record and the overlay
// position are saved from different places) must not undo each other's change.
TEST(KvStore, HandlesSavingDifferentKeysKeepBoth) {
  TempFolder temp;
  const auto path = temp.path() / "settings.json";
  write_bytes(path, R"({"overlayPos":[5,5],"settings":{"v":0}})");
  // Both handles are opened before either saves, so overlay_handle still holds v 0 in memory. If
  // save wrote its whole snapshot, the second save would put v back to 0; it has to apply just its
  // own removal to what is on disk by then.
  auto settings_handle = open_ok(path);
  auto overlay_handle = open_ok(path);
  settings_handle.set("settings", json{{"v", 1}});
  overlay_handle.remove("overlayPos");
  ASSERT_TRUE(settings_handle.save());
  ASSERT_TRUE(overlay_handle.save());
  EXPECT_EQ(json::parse(read_bytes(path)), (json{{"settings", {{"v", 1}}}}));
}

TEST(KvStore, ConcurrentSavesLoseNothingAndReadersNeverSeeAPartialFile) {
  TempFolder temp;
  const auto path = temp.path() / "settings.json";
  constexpr int kRounds = 40;
  // Each round opens a new handle and saves one key, so the two threads make 80 saves on the same
  // path. A save that read the file before the other thread's save and wrote after it would drop
  // that thread's key or set it back to an older number.
  auto writer = [&](const std::string& key) {
    for (int i = 1; i <= kRounds; ++i) {
      auto store = open_ok(path);
      store.set(key, i);
      // ASSERT_TRUE returns from this lambda alone, so the joins below are still reached when a
      // save fails.
      ASSERT_TRUE(store.save());
    }
  };
  std::atomic<bool> done{false};
  std::atomic<int> bad_reads{0};
  std::thread reader([&] {
    while (!done) {
      // Until the first save there is no file, which is not a bad read.
      if (!fs::exists(path)) continue;
      // With exceptions turned off, parse gives a discarded value for broken text. That is no
      // object, so a half-written or empty file counts as a bad read.
      if (!json::parse(read_bytes(path), nullptr, false).is_object()) ++bad_reads;
    }
  });
  std::thread a(writer, "settings");
  std::thread b(writer, "overlayPos");
  a.join();
  b.join();
  // Set after both writers have ended, so the reader runs during the whole of their work; joining
  // it makes the count final before it is checked.
  done = true;
  reader.join();
  EXPECT_EQ(bad_reads, 0);
  // Both keys end at 40, the last round's number.
  EXPECT_EQ(json::parse(read_bytes(path)), (json{{"settings", kRounds}, {"overlayPos", kRounds}}));
  EXPECT_TRUE(names_in(temp.path(), "settings.json.tmp-").empty());
}

// What is at the store's path when it is opened, and cannot be read as a store.
struct UnreadableCase {
  // Becomes the end of the test's name, where googletest accepts letters, digits and underscores
  // but no spaces.
  const char* name;
  std::function<void(const fs::path&)> make;
  // True when make creates a directory, which has no bytes to compare afterwards.
  bool folder = false;
};

// Failures and test lists name the case instead of dumping its bytes.
void PrintTo(const UnreadableCase& c, std::ostream* out) { *out << c.name; }

class KvStoreUnreadable : public testing::TestWithParam<UnreadableCase> {};

TEST_P(KvStoreUnreadable, OpensEmptyAndTheNextSaveKeepsTheOldFileAside) {
  TempFolder temp;
  const auto path = temp.path() / "settings.json";
  GetParam().make(path);
  // Taken before the store touches the path, to be compared with the copy kept aside.
  const std::string before = GetParam().folder ? "" : read_bytes(path);
  {
    // A process with the override, such as root, ignores the mode bits and would read the
    // no_read_permission file normally. The scope ends before the checks below, which run with the
    // process's usual rights again.
    WithoutPermissionOverride as_user;
    if (!as_user.ok()) GTEST_SKIP() << "cannot drop the permission override";
    auto store = open_ok(path);
    EXPECT_TRUE(store.opened_unreadable());
    EXPECT_FALSE(store.get("settings"));
    store.set("settings", json{{"fresh", true}});
    ASSERT_TRUE(store.save());
  }
  EXPECT_EQ(json::parse(read_bytes(path)), (json{{"settings", {{"fresh", true}}}}));
  const auto kept = names_in(temp.path(), "settings.json.corrupt-");
  // Exactly one copy: the old content is neither lost nor kept twice.
  ASSERT_EQ(kept.size(), 1u);
  const auto kept_path = temp.path() / kept[0];
  if (GetParam().folder) {
    // A folder in the store's place has to be kept as a folder.
    EXPECT_TRUE(fs::is_directory(kept_path));
  } else {
    // The kept file may still have the empty mode of the no_read_permission case, so reading is
    // allowed again before the bytes are compared.
    fs::permissions(kept_path, fs::perms::owner_read, fs::perm_options::add);
    EXPECT_EQ(read_bytes(kept_path), before);
  }
  EXPECT_TRUE(names_in(temp.path(), "settings.json.tmp-").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, KvStoreUnreadable,
    testing::Values(
        UnreadableCase{"truncated_json", [](const fs::path& p) { write_bytes(p, R"({"settings":{"hotkey":"Ct)"); }},
        UnreadableCase{"empty_file", [](const fs::path& p) { write_bytes(p, ""); }},
        UnreadableCase{"binary_garbage", [](const fs::path& p) { write_bytes(p, std::string("\0\xff\xfe\x01", 4)); }},
        UnreadableCase{"invalid_utf8_in_string", [](const fs::path& p) { write_bytes(p, "{\"a\":\"\xc3\x28\"}"); }},
        UnreadableCase{"array_not_object", [](const fs::path& p) { write_bytes(p, "[1,2]"); }},
        UnreadableCase{"null_document", [](const fs::path& p) { write_bytes(p, "null"); }},
        UnreadableCase{"no_read_permission",
                       [](const fs::path& p) {
                         // The text is a valid store, so the missing permission is the sole reason
                         // it cannot be read.
                         write_bytes(p, R"({"settings":{"a":1}})");
                         fs::permissions(p, fs::perms::none);
                       }},
        UnreadableCase{"folder_in_its_place", [](const fs::path& p) { fs::create_directory(p); }, true},
        // Copying, writing or freeing such a value would recurse once per level.
        UnreadableCase{"nested_100000_deep",
                       [](const fs::path& p) { write_bytes(p, R"({"settings":{"words":)" + nested_arrays(100000) + "}}"); }},
        UnreadableCase{"nested_objects_past_the_limit",
                       [](const fs::path& p) {
                         std::string text;
                         // Builds {"a":{"a":...1}} with 70 objects, over the limit of 64 levels.
                         // It shows that objects count towards the depth as arrays do.
                         for (int i = 0; i < 70; ++i) text += R"({"a":)";
                         text += "1" + std::string(70, '}');
                         write_bytes(p, text);
                       }},
        // Every save would read and write it on the main thread.
        UnreadableCase{"larger_than_the_limit",
                       [](const fs::path& p) {
                         // Valid JSON and shallow, so nothing but its size can make the store
                         // refuse it.
                         write_bytes(p, R"({"settings":{},"notes":")" + std::string(3 * kMaxStoreBytes, 'n') + "\"}");
                       }}),
    [](const auto& info) { return std::string(info.param.name); });

// A kill between writing the temporary file and renaming it leaves that file behind; the
// next run's first open removes it, and nothing else.
TEST(KvStore, StaleTemporaryFilesOfTheStoreAreRemovedAtTheFirstOpen) {
  TempFolder temp;
  const auto path = temp.path() / "settings.json";
  write_bytes(path, R"({"settings":{"v":1}})");
  // Cut off in the middle of a key, as a killed write would leave it. It holds v 2, so a store
  // that took it over would show up in the check for v 1 below.
  write_bytes(temp.path() / "settings.json.tmp-Qx81ab", R"({"settings":{"v":2},"overl)");
  // The content of a stale file plays no part; its name and type decide.
  write_bytes(temp.path() / "settings.json.tmp-000000", std::string(4096, 'x'));
  // Each name misses the pattern, settings.json.tmp- and then six letters or digits, in one way:
  // another store's name, five characters, seven, something after the six, a dash among them, the
  // corrupt- prefix, and a capital S.
  const std::vector<std::string> kept{"other.json.tmp-Qx81ab",    "settings.json.tmp-Qx81a",
                                      "settings.json.tmp-Qx81abc", "settings.json.tmp-Qx81ab.keep",
                                      "settings.json.tmp-Qx-1ab",  "settings.json.corrupt-1700000000",
                                      "Settings.json.tmp-Qx81ab"};
  for (const auto& name : kept) write_bytes(temp.path() / name, "mine");
  // Folder and Link00 are six letters or digits, so these two names do match. What keeps them is
  // that they are not regular files.
  fs::create_directory(temp.path() / "settings.json.tmp-Folder");
  fs::create_symlink(path, temp.path() / "settings.json.tmp-Link00");

  auto store = open_ok(path);
  EXPECT_FALSE(store.opened_unreadable());
  EXPECT_EQ(store.get("settings"), (json{{"v", 1}}));
  for (const auto& name : kept) EXPECT_EQ(read_bytes(temp.path() / name), "mine") << name;
  EXPECT_TRUE(fs::is_directory(temp.path() / "settings.json.tmp-Folder"));
  // is_symlink looks at the link itself. The link points to the store's own file, so a check that
  // followed it would take it for a regular file.
  EXPECT_TRUE(fs::is_symlink(temp.path() / "settings.json.tmp-Link00"));
  EXPECT_FALSE(fs::exists(temp.path() / "settings.json.tmp-Qx81ab"));
  EXPECT_FALSE(fs::exists(temp.path() / "settings.json.tmp-000000"));

  // The handle that did the cleaning must still save normally, keeping the settings it read.
  store.set("overlayPos", json::array({1, 2}));
  ASSERT_TRUE(store.save());
  EXPECT_EQ(json::parse(read_bytes(path)), (json{{"settings", {{"v", 1}}}, {"overlayPos", {1, 2}}}));
}

// The store's own object is the first level: 63 arrays inside it are 64 levels.
TEST(KvStore, DepthLimitIsSixtyFourLevels) {
  TempFolder temp;
  const auto path = temp.path() / "settings.json";
  // 63 arrays inside the store's object make 64 levels, the deepest text that is accepted.
  write_bytes(path, R"({"deep":)" + nested_arrays(kMaxStoreDepth - 1) + "}");
  auto at_limit = open_ok(path);
  EXPECT_FALSE(at_limit.opened_unreadable());
  // Checks that the key is present; its value is an array that holds the other 62.
  EXPECT_TRUE(at_limit.get("deep"));

  // One more array makes 65 levels, and the whole file is refused, not just the deep key.
  write_bytes(path, R"({"deep":)" + nested_arrays(kMaxStoreDepth) + "}");
  auto past_limit = open_ok(path);
  EXPECT_TRUE(past_limit.opened_unreadable());
  EXPECT_FALSE(past_limit.get("deep"));
}

TEST(KvStore, SizeLimitIsTheWholeFile) {
  TempFolder temp;
  const auto path = temp.path() / "settings.json";
  // The frame is 11 bytes, so a text of kMaxStoreBytes - 11 characters fills the file to exactly
  // the limit.
  const std::string frame = R"({"text":""})";
  write_bytes(path, R"({"text":")" + std::string(kMaxStoreBytes - frame.size(), 'x') + "\"}");
  // Guards the arithmetic above: a file one byte short would not test the edge.
  ASSERT_EQ(fs::file_size(path), kMaxStoreBytes);
  EXPECT_FALSE(open_ok(path).opened_unreadable());

  // One byte more is too large, so the limit itself is still allowed.
  write_bytes(path, R"({"text":")" + std::string(kMaxStoreBytes - frame.size() + 1, 'x') + "\"}");
  EXPECT_TRUE(open_ok(path).opened_unreadable());
}

// What the next open would refuse is not written: the old file stays and the change waits.
TEST(KvStore, SaveRefusesAStoreLargerThanTheLimit) {
  TempFolder temp;
  const auto path = temp.path() / "settings.json";
  const std::string old = R"({"settings":{"v":1}})";
  write_bytes(path, old);
  auto store = open_ok(path);
  // The value alone is as long as the limit; with its quotes, key and braces it cannot fit,
  // whatever other keys were dropped.
  store.set("text", std::string(kMaxStoreBytes, 'x'));
  auto saved = store.save();
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("larger than"), std::string::npos) << saved.error();
  EXPECT_EQ(read_bytes(path), old);
  // A refused save must leave no temporary file behind either.
  EXPECT_TRUE(names_in(temp.path(), "settings.json.tmp-").empty());

  // The handle stays usable after the failure: taking the large value out again makes the same
  // pending changes small enough to save.
  store.remove("text");
  store.set("settings", json{{"v", 2}});
  ASSERT_TRUE(store.save());
  EXPECT_EQ(json::parse(read_bytes(path)), (json{{"settings", {{"v", 2}}}}));
}

// A file under the limit whose next save would pass it: indenting compact text makes it
// larger, and keys that came from elsewhere are kept by every save. Such a file must not
// make every later save fail: it is kept aside and saved with the keys the program knows.
TEST(KvStore, SaveThatWouldOutgrowTheLimitKeepsTheFileAsideAndWritesTheKnownKeys) {
  // Compact, a number takes two bytes; indented, seven.
  const auto numbers = [](std::size_t count) { return json(std::vector<int>(count, 0)); };
  // With a limit of 3000 bytes this would be 1000 numbers: about 2000 bytes compact, which opens,
  // and about 7000 indented, which does not fit.
  const std::size_t past_when_indented = kMaxStoreBytes / 3;
  struct Case {
    const char* name;
    json file;
    json saved;  // what the first save writes
    // Whether the first save has to leave the old file under a corrupt- name.
    bool kept_aside;
  };
  // In the first case the large key is not one the program asks for, so it is dropped and the old
  // file kept. In the second the large key is the program's own: it must survive, and since it
  // fits when written compact, nothing is lost and nothing is kept aside.
  const Case cases[] = {
      {"key from elsewhere",
       json{{"settings", {{"v", 1}}}, {"overlayPos", {1, 2}}, {"fromElsewhere", numbers(past_when_indented)}},
       json{{"settings", {{"v", 2}}}, {"overlayPos", {1, 2}}}, true},
      {"known keys that fit only without indentation",
       json{{"settings", {{"v", 1}}}, {"overlayPos", numbers(past_when_indented)}},
       json{{"settings", {{"v", 2}}}, {"overlayPos", numbers(past_when_indented)}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    const auto path = temp.path() / "settings.json";
    const std::string old = c.file.dump();
    // These two checks prove the set-up: the file can be opened as it is, but would pass the limit
    // once indented by two spaces.
    ASSERT_LT(old.size(), kMaxStoreBytes);
    ASSERT_GT(c.file.dump(2).size(), kMaxStoreBytes);
    write_bytes(path, old);

    // At start-up the program reads its keys; later saves come from other handles.
    auto startup = open_ok(path);
    EXPECT_FALSE(startup.opened_unreadable());
    // Both known keys are asked for here, while fromElsewhere is requested by no handle. The
    // saving handle below does not touch overlayPos itself, yet the save has to keep it.
    ASSERT_TRUE(startup.get("settings"));
    ASSERT_TRUE(startup.get("overlayPos"));
    auto settings = open_ok(path);
    settings.set("settings", json{{"v", 2}});
    auto saved = settings.save();
    ASSERT_TRUE(saved) << saved.error();
    // The next open has to accept what was written, so the limit holds for the result too.
    EXPECT_LE(fs::file_size(path), kMaxStoreBytes);
    EXPECT_EQ(json::parse(read_bytes(path)), c.saved);
    const auto kept = names_in(temp.path(), "settings.json.corrupt-");
    if (c.kept_aside) {
      ASSERT_EQ(kept.size(), 1u);
      // The kept copy is the old file byte for byte, so the dropped key can still be found there.
      EXPECT_EQ(read_bytes(temp.path() / kept[0]), old);
    } else {
      EXPECT_TRUE(kept.empty());
    }

    // Later saves go through, and keep nothing aside again.
    auto later = open_ok(path);
    later.set("settings", json{{"v", 3}});
    ASSERT_TRUE(later.save());
    EXPECT_EQ(json::parse(read_bytes(path))["settings"], (json{{"v", 3}}));
    // Still one copy in the first case and none in the second: once the large foreign key is gone,
    // a save has no reason to keep the file aside.
    EXPECT_EQ(names_in(temp.path(), "settings.json.corrupt-").size(), kept.size());
    EXPECT_TRUE(names_in(temp.path(), "settings.json.tmp-").empty());
  }
}

// A fault while writing; `undo` ends it.
struct WriteFault {
  const char* name;
  // Called just before the save under test, with the store's folder.
  std::function<void(const fs::path& folder)> begin;
  // Puts back what begin changed. Both the retry and the removal of the temporary folder depend on
  // it.
  std::function<void(const fs::path& folder)> end;
};

// The begin and end functions of disk_full_mid_write capture nothing, so the process's old limit
// passes from one to the other through this variable.
rlimit g_saved_file_limit{};

// Failures and test lists name the case instead of dumping its bytes.
void PrintTo(const WriteFault& c, std::ostream* out) { *out << c.name; }

class KvStoreWriteFault : public testing::TestWithParam<WriteFault> {};

TEST_P(KvStoreWriteFault, LeavesTheOldFileAndReportsTheError) {
  TempFolder temp;
  const auto path = temp.path() / "settings.json";
  const std::string old = R"({"settings":{"v":1}})";
  write_bytes(path, old);

  auto store = open_ok(path);
  // The padding makes the new file far longer than the 100 bytes that the disk_full_mid_write case
  // allows.
  store.set("settings", json{{"v", 2}, {"padding", std::string(4096, 'x')}});
  Status saved;
  {
    WithoutPermissionOverride as_user;
    if (!as_user.ok()) GTEST_SKIP() << "cannot drop the permission override";
    GetParam().begin(temp.path());
    // The result is stored and checked later. An ASSERT between begin and end would return from
    // the test with the fault still in force for the whole process.
    saved = store.save();
    GetParam().end(temp.path());
  }
  ASSERT_FALSE(saved);
  EXPECT_FALSE(saved.error().empty());
  EXPECT_EQ(read_bytes(path), old);
  // The unfinished temporary file is gone, and the readable old file was not taken for a corrupt
  // one.
  EXPECT_TRUE(names_in(temp.path(), "settings.json.tmp-").empty());
  EXPECT_TRUE(names_in(temp.path(), "settings.json.corrupt-").empty());

  // The change is still pending and goes through once the fault is gone.
  ASSERT_TRUE(store.save());
  EXPECT_EQ(json::parse(read_bytes(path))["settings"]["v"], 2);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, KvStoreWriteFault,
    testing::Values(
        WriteFault{"read_only_folder",
                   [](const fs::path& folder) {
                     // Without write permission on the folder no file can be created or renamed in
                     // it, although the existing store can still be read.
                     fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
                   },
                   [](const fs::path& folder) { fs::permissions(folder, fs::perms::owner_all); }},
        // The file-size limit makes write() fail part way, as a full disk does.
        WriteFault{"disk_full_mid_write",
                   [](const fs::path&) {
                     // Writing past the limit raises SIGXFSZ, which ends the process by default.
                     // Ignored, it lets write() fail with an error that the store can report.
                     std::signal(SIGXFSZ, SIG_IGN);
                     ::getrlimit(RLIMIT_FSIZE, &g_saved_file_limit);
                     // Starts from a copy so that the hard limit stays as it was; a process may
                     // raise its soft limit again up to the hard one without special rights.
                     rlimit small = g_saved_file_limit;
                     small.rlim_cur = 100;
                     ::setrlimit(RLIMIT_FSIZE, &small);
                   },
                   [](const fs::path&) {
                     ::setrlimit(RLIMIT_FSIZE, &g_saved_file_limit);
                     // Done after the limit is back, so no write can meet the small limit with the
                     // signal active.
                     std::signal(SIGXFSZ, SIG_DFL);
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// A corrupt store in a folder that cannot be written stays exactly where it is.
TEST(KvStore, FailedSaveOverCorruptFileKeepsItInPlace) {
  TempFolder temp;
  const auto path = temp.path() / "settings.json";
  write_bytes(path, "{oops");
  auto store = open_ok(path);
  store.set("settings", json::object());
  {
    WithoutPermissionOverride as_user;
    if (!as_user.ok()) GTEST_SKIP() << "cannot drop the permission override";
    fs::permissions(temp.path(), fs::perms::owner_read | fs::perms::owner_exec);
    // EXPECT, not ASSERT: the test has to go on to the next line, or the folder would stay
    // read-only and could not be emptied.
    EXPECT_FALSE(store.save());
    fs::permissions(temp.path(), fs::perms::owner_all);
  }
  EXPECT_EQ(read_bytes(path), "{oops");
  // Keeping the file aside and writing the new one go together: if the write cannot succeed, the
  // corrupt file must not have been moved or copied.
  EXPECT_TRUE(names_in(temp.path(), "settings.json.corrupt-").empty());
}

TEST(KvStore, FolderThatIsAFileFailsToSave) {
  TempFolder temp;
  write_bytes(temp.path() / "data", "not a folder");
  // Opening succeeds with an empty store although data is a file; the problem is reported when
  // save needs the folder.
  auto store = open_ok(temp.path() / "data" / "settings.json");
  store.set("settings", json::object());
  auto saved = store.save();
  ASSERT_FALSE(saved);
  // The message has to name the path that is in the way, so the user can find it.
  EXPECT_NE(saved.error().find((temp.path() / "data").string()), std::string::npos) << saved.error();
}

TEST(KvStore, KeepAsideNeverOverwritesAnEarlierCopy) {
  TempFolder temp;
  const auto path = temp.path() / "settings.json";
  write_bytes(path, "first");
  auto one = keep_aside(path);
  write_bytes(path, "second");
  // The second call follows at once, so a name made from the time in seconds alone could repeat
  // and replace the first copy.
  auto two = keep_aside(path);
  ASSERT_TRUE(one && two);
  EXPECT_NE(*one, *two);
  EXPECT_EQ(read_bytes(*one), "first");
  EXPECT_EQ(read_bytes(*two), "second");
  // The original is still in place after both calls: keep_aside copies the file and does not move
  // it.
  EXPECT_EQ(read_bytes(path), "second");
}

TEST(KvStore, OpenWithoutFileNameFails) {
  EXPECT_FALSE(KvStore::open(""));
  // A trailing slash gives a path with an empty file name, so this fails for the same reason as
  // the empty path.
  EXPECT_FALSE(KvStore::open("/tmp/"));
}

}  // namespace
}  // namespace velmora::shell
