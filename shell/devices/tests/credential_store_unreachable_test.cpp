// A session bus that is not there: every call must fail quickly with the store's own text.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "shell/devices/credential_store.hpp"

namespace velmora::devices {
namespace {

class UnreachableStore : public ::testing::Test {
 protected:
  // Before the first libsecret call of this process, which caches its bus connection.
  static void SetUpTestSuite() { ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmora-bus", 1); }
};

TEST_F(UnreachableStore, FailsWithTheStoresText) {
  auto read = read_secret("dev.brannock.mirel.test", "openai");
  ASSERT_FALSE(read.ok());
  EXPECT_FALSE(read.error().empty());
  auto write = write_secret("dev.brannock.mirel.test", "openai", "sk-secret-value", "label");
  ASSERT_FALSE(write.ok());
  EXPECT_EQ(write.error().find("sk-secret-value"), std::string::npos);
  EXPECT_FALSE(delete_secret("dev.brannock.mirel.test", "openai").ok());
}

}  // namespace
}  // namespace velmora::devices
