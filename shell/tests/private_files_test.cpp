// The program's folders and files are for its user alone, however the process's umask is set.
#include "shell/private_files.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/common/testing/files.hpp"
#include "shell/kv_store.hpp"
#include "shell/log.hpp"

namespace velmora::shell {
namespace {

namespace fs = std::filesystem;
using test_support::read_bytes;
using test_support::write_bytes;

// lstat reports a link itself, not its target. The mask keeps the permission bits and drops the
// file type; a missing path gives 0, which equals none of the modes expected below.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// The usual umask, which leaves new files readable to all.
class OpenUmask : public ::testing::Test {
 protected:
  // With 022 a folder made with mode 0777 ends up 0755 and a file made with 0666 ends up 0644. The
  // 0700 and 0600 checks therefore fail unless the code asks for private modes itself.
  OpenUmask() : saved_(::umask(022)) {}
  // The umask belongs to the whole process, so later tests would inherit 022 without this.
  ~OpenUmask() override { ::umask(saved_); }
  // Declared before saved_, so the folder is made before the umask changes and removed after it is
  // put back.
  test_support::TempFolder temp{"velmora-private"};

 private:
  mode_t saved_;
};

TEST_F(OpenUmask, FoldersAreCreatedForTheUserAloneAndExistingOnesTightenedOnlyWhenAsked) {
  const auto data = temp.path() / "share" / "dev.brannock.mirel";
  ASSERT_TRUE(make_private_folder(data / "logs"));
  // The folders in between count too: share did not exist, so it must be private like the one
  // asked for.
  for (const auto& folder : {temp.path() / "share", data, data / "logs"}) EXPECT_EQ(mode_of(folder), 0700u) << folder;

  const auto loose = temp.path() / "loose";
  fs::create_directory(loose);
  ::chmod(loose.c_str(), 0755);
  // create_private_folders makes what is missing and leaves loose at 0755, while
  // make_private_folder below tightens the named folder even when it exists.
  ASSERT_TRUE(create_private_folders(loose / "inner"));
  EXPECT_EQ(mode_of(loose), 0755u) << "an existing parent is not ours to change";
  EXPECT_EQ(mode_of(loose / "inner"), 0700u);
  ASSERT_TRUE(make_private_folder(loose));
  EXPECT_EQ(mode_of(loose), 0700u);

  // A regular file cannot serve as the folder or as a parent of it, so both calls have to report
  // failure.
  write_bytes(temp.path() / "a-file", "x");
  EXPECT_FALSE(make_private_folder(temp.path() / "a-file"));
  EXPECT_FALSE(create_private_folders(temp.path() / "a-file" / "below"));
}

TEST_F(OpenUmask, FilesAreCreatedForTheUserAloneAndKeepTheirContent) {
  const auto fresh = temp.path() / "fresh.csv";
  ASSERT_TRUE(make_private_file(fresh));
  EXPECT_EQ(mode_of(fresh), 0600u);
  EXPECT_EQ(fs::file_size(fresh), 0u);

  // An existing file gets the tighter mode but must not be truncated, since a log or store would
  // lose its content.
  const auto old = temp.path() / "old.log";
  write_bytes(old, "earlier lines\n");
  ::chmod(old.c_str(), 0644);
  ASSERT_TRUE(make_private_file(old));
  EXPECT_EQ(mode_of(old), 0600u);
  EXPECT_EQ(read_bytes(old), "earlier lines\n");
}

TEST_F(OpenUmask, TreeLosesGroupAndOtherAccessWithoutFollowingLinks) {
  const auto webview = temp.path() / "webview";
  fs::create_directories(webview / "localstorage");
  write_bytes(webview / "localstorage" / "page.localstorage", "queue");
  const auto outside = temp.path() / "outside";
  write_bytes(outside, "not ours");
  ::chmod(outside.c_str(), 0644);
  // chmod follows symbolic links, so a walk that changed each entry by its path would turn the
  // outside file from 0644 to 0600.
  fs::create_symlink(outside, webview / "link");
  ::chmod(webview.c_str(), 0755);
  ::chmod((webview / "localstorage").c_str(), 0755);
  ::chmod((webview / "localstorage" / "page.localstorage").c_str(), 0644);

  make_private_tree(webview);
  // Folders keep the owner's execute bit, without which they could not be entered; files get none.
  EXPECT_EQ(mode_of(webview), 0700u);
  EXPECT_EQ(mode_of(webview / "localstorage"), 0700u);
  EXPECT_EQ(mode_of(webview / "localstorage" / "page.localstorage"), 0600u);
  EXPECT_EQ(mode_of(outside), 0644u);
  make_private_tree(temp.path() / "absent");  // nothing to do
}

// The writers of the program's own files.
TEST_F(OpenUmask, StoreAndLogAreWrittenForTheUserAlone) {
  // Nothing below the temporary folder exists yet, so save has to create the folders as well as
  // the file.
  const auto data = temp.path() / "share" / "dev.brannock.mirel";
  auto store = KvStore::open(data / "settings.json");
  ASSERT_TRUE(store);
  store->set("settings", nlohmann::json::object());
  ASSERT_TRUE(store->save());
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(data / "settings.json"), 0600u);

  const auto log_file = data / "logs" / "Velmora.log";
  log::init(log::Options{log::Level::info, log_file});
  log::info("mirel_lib", "a line");
  log::flush();
  // Flushing and then resetting the logger finishes the work on the file before its mode is
  // checked.
  log::init(log::Options{});
  EXPECT_EQ(mode_of(data / "logs"), 0700u);
  EXPECT_EQ(mode_of(log_file), 0600u);

  // A log folder and file from an earlier version.
  ::chmod((data / "logs").c_str(), 0755);
  ::chmod(log_file.c_str(), 0644);
  // No line is logged between these two calls, so opening the log is what tightens the existing
  // folder and file.
  log::init(log::Options{log::Level::info, log_file});
  log::init(log::Options{});
  EXPECT_EQ(mode_of(data / "logs"), 0700u);
  EXPECT_EQ(mode_of(log_file), 0600u);
  // The earlier line is still there, so opening the log again does not empty the file.
  EXPECT_NE(read_bytes(log_file).find("a line"), std::string::npos);
}

}  // namespace
}  // namespace velmora::shell
