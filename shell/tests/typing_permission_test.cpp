// The token of the user's permission to type through the RemoteDesktop portal: kept for the
// user alone, and a write that cannot be finished leaves the token that was there.
#include "shell/linux/typing_permission.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/common/testing/files.hpp"

namespace velmora::shell {
namespace {

namespace fs = std::filesystem;

// While it lives no file of this process grows past `bytes`: a write past it fails as on a
// full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) : earlier_signal_(::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &earlier_);
    rlimit limited = earlier_;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &earlier_);
    ::signal(SIGXFSZ, earlier_signal_);
  }

 private:
  rlimit earlier_{};
  sighandler_t earlier_signal_;
};

TEST(TypingPermission, ATokenIsReplacedWholeOrNotAtAll) {
  test_support::TempFolder temp{"velmora-token"};
  const auto file = temp.path() / "data" / "remote-desktop-token";
  auto store = typing_permission_in(file);
  EXPECT_EQ(store.load(), "");
  store.save("token1");
  EXPECT_EQ(store.load(), "token1");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  {
    FileSizeLimit limit(4);
    store.save("token2-longer-than-the-disk-takes");
  }
  EXPECT_EQ(test_support::read_bytes(file), "token1\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1)
      << "a temporary file was left";

  store.save("token3");
  EXPECT_EQ(store.load(), "token3");
}

}  // namespace
}  // namespace velmora::shell
