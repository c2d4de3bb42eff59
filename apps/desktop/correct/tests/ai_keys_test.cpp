// Provider keys against the real keyring of the test session.
#include "apps/desktop/correct/ai_keys.hpp"

#include <gtest/gtest.h>

#include "apps/desktop/correct/corrector.hpp"
#include "apps/desktop/correct/tests/support.hpp"

namespace velmora::app::correct {
namespace {

// A missing id is reported as a test failure of its own. Returning false alone would let
// EXPECT_FALSE checks pass for a provider that is not listed.
bool key_saved(const nlohmann::ordered_json& views, const std::string& id) {
  for (const auto& view : views)
    if (view["id"] == id) return view["keySaved"].get<bool>();
  ADD_FAILURE() << "no view for " << id;
  return false;
}

TEST(AiKeys, SetTrimsReadsReplacesAndRemoves) {
  const auto context = testing::own_context();
  auto views = ai_providers(context);
  ASSERT_EQ(views.size(), 9u);
  for (const auto& view : views) EXPECT_FALSE(view["keySaved"].get<bool>());
  // The whole text is compared, so the field order and the provider's place in the list are fixed
  // along with the values.
  EXPECT_EQ(views[1].dump(),
            R"({"id":"openai","name":"OpenAI","format":"openAi","address":"https://api.openai.com/v1",)"
            R"("needsKey":true,"local":false,"suggested":"","keySaved":false})");

  ASSERT_TRUE(ai_key_set("openai", "  sk-first \t", context).ok());
  EXPECT_EQ(load_ai_key("openai", context), "sk-first");
  EXPECT_TRUE(key_saved(ai_providers(context), "openai"));
  EXPECT_FALSE(key_saved(ai_providers(context), "anthropic"));

  ASSERT_TRUE(ai_key_set("openai", "sk-second", context).ok());
  EXPECT_EQ(load_ai_key("openai", context), "sk-second");

  ASSERT_TRUE(ai_key_set("openai", "   ", context).ok()) << "a blank key removes the stored one";
  EXPECT_EQ(load_ai_key("openai", context), std::nullopt);
  EXPECT_TRUE(ai_key_set("groq", " ", context).ok()) << "also when there was none";

  // A provider that needs no key can still have one stored.
  ASSERT_TRUE(ai_key_set("ollama", "local-key", context).ok());
  EXPECT_TRUE(ai_key_remove("ollama", context).ok());
  EXPECT_EQ(load_ai_key("ollama", context), std::nullopt);
  // Removing is repeatable: a key already gone, or even an unknown provider, counts as success.
  // Storing a key, by contrast, refuses unknown ids.
  EXPECT_TRUE(ai_key_remove("ollama", context).ok());
  EXPECT_TRUE(ai_key_remove("no-such-provider", context).ok());
}

TEST(AiKeys, RefusesUnknownProvidersWithoutTouchingTheStore) {
  const auto context = testing::own_context();
  // Ids are compared exactly. "openai " with its trailing space is refused, although the same
  // space around a key would be trimmed.
  for (const char* id : {"OpenAI", "openai ", "", "nope"}) {
    auto status = ai_key_set(id, "sk-x", context);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "unknown provider");
    EXPECT_EQ(load_ai_key(id, context), std::nullopt);
  }
}

TEST(AiKeys, AnEmptyForeignSecretCountsAsNoKey) {
  const auto context = testing::own_context();
  // Written with secret-tool because ai_key_set takes a blank key as a removal and could not leave
  // an empty entry.
  testing::foreign_store(context, "anthropic", "");
  // The entry exists, so the result is an empty string and not nullopt. The provider list and
  // make_corrector must still treat both alike.
  EXPECT_EQ(load_ai_key("anthropic", context), std::string());
  EXPECT_FALSE(key_saved(ai_providers(context), "anthropic"));
  auto corrector = make_corrector(CorrectionSettings{true, "anthropic", "claude-haiku-5-5", "", {}}, context);
  ASSERT_FALSE(corrector.ok());
  EXPECT_EQ(corrector.error(), "noKey");
  testing::foreign_store(context, "mistral", "from-another-tool");
  // A key that another tool stored under the same service and provider name counts like one set
  // here.
  EXPECT_TRUE(key_saved(ai_providers(context), "mistral"));
  ASSERT_TRUE(ai_key_remove("anthropic", context).ok());
  ASSERT_TRUE(ai_key_remove("mistral", context).ok());
}

}  // namespace
}  // namespace velmora::app::correct
