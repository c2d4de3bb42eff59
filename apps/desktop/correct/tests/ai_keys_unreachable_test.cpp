// No session bus at all: reads give no key, writes fail with "key store: ...".
#include <gtest/gtest.h>

#include <cstdlib>

#include "apps/desktop/correct/ai_commands.hpp"
#include "apps/desktop/correct/ai_keys.hpp"
#include "apps/desktop/correct/corrector.hpp"

namespace velmora::app::correct {
namespace {

// Points the whole process at a bus socket that does not exist. The variable is set before the
// suite's first test, so that no test reaches a real bus first.
class UnreachableKeyStore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmora-bus", 1); }
};

TEST_F(UnreachableKeyStore, ListsEveryProviderWithoutAKey) {
  // The list must still be complete: a failed key read costs only the keySaved flag, not the
  // entry.
  const auto views = ai_providers();
  ASSERT_EQ(views.size(), 9u);
  for (const auto& view : views) EXPECT_FALSE(view["keySaved"].get<bool>()) << view["id"];
}

TEST_F(UnreachableKeyStore, WritesFailWithTheStoresText) {
  auto set = ai_key_set("openai", "sk-secret-value");
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().rfind("key store: ", 0), 0u) << set.error();
  // The prefix alone is not enough; the store's own message has to follow it.
  EXPECT_GT(set.error().size(), std::string("key store: ").size());
  // The error text may be shown or logged, so the key must not appear in it.
  EXPECT_EQ(set.error().find("sk-secret-value"), std::string::npos);
  auto removed = ai_key_remove("openai");
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().rfind("key store: ", 0), 0u) << removed.error();
}

TEST_F(UnreachableKeyStore, CorrectionAndCommandsSeeNoKey) {
  // load_ai_key gives no value for an unreachable store, which make_corrector turns into an empty
  // key. The caller therefore sees the same "noKey" as when none was ever saved.
  auto corrector = make_corrector(CorrectionSettings{true, "openai", "gpt", "", {}});
  ASSERT_FALSE(corrector.ok());
  EXPECT_EQ(corrector.error(), "noKey");
  auto models = ai_models("openai", "");
  ASSERT_FALSE(models.ok());
  EXPECT_EQ(models.error(), "noKey");
}

}  // namespace
}  // namespace velmora::app::correct
