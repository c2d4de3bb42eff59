/*
 * Checks how a provider id and the user's settings become a resolved provider, which addresses
 * count as local, and what the built-in provider table contains. Request building relies on these
 * results: the address is joined directly to a path, and the local flag chooses the time limit.
 */
#include "core/correct/providers.hpp"

#include <gtest/gtest.h>

namespace velmora::correct {
namespace {

struct ResolveCase {
  const char* id;
  const char* address;
  const char* model;
  const char* key;
  // Either the complete provider or just the kind of error; the error's detail is not compared.
  std::variant<ResolvedProvider, ErrorKind> expected;
};

TEST(ResolveProvider, FollowsTheTableAndItsOrderOfFailures) {
  using RP = ResolvedProvider;
  const std::vector<ResolveCase> cases = {
      {"openai", "", " gpt ", "  sk-1 \t", RP{"https://api.openai.com/v1", "gpt", "sk-1", ProviderFormat::openAi, false}},
      {"OpenAI", "", "m", "k", ErrorKind::noProvider},
      {"nope", "", "m", "", ErrorKind::noProvider},
      {"custom", "", "m", "", ErrorKind::noProvider},
      {"custom", " \t ", "m", "", ErrorKind::noProvider},
      {"custom", "  http://10.0.0.5:8080/v1/ \n", "m", "",
       RP{"http://10.0.0.5:8080/v1", "m", "", ProviderFormat::openAi, true}},
      {"openai", "///", "m", "k", ErrorKind::noProvider},
      {"anthropic", "", "claude", " ", ErrorKind::noKey},
      {"anthropic", "", "", "k", RP{"https://api.anthropic.com", "", "k", ProviderFormat::anthropic, false}},
      {"ollama", "http://203.0.113.7:11434/v1/", "llama", "",
       RP{"http://203.0.113.7:11434/v1", "llama", "", ProviderFormat::openAi, true}},
      {"lmstudio", "", "", "", RP{"http://localhost:1234/v1", "", "", ProviderFormat::openAi, true}},
      {"custom", "localhost:11434/v1", "m", "", RP{"localhost:11434/v1", "m", "", ProviderFormat::openAi, true}},
      {"custom", "https://example.com/v1//", "m", "k", RP{"https://example.com/v1", "m", "k", ProviderFormat::openAi, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " / " + c.address);
    auto result = resolve_provider(c.id, c.address, c.model, c.key);
    if (const auto* kind = std::get_if<ErrorKind>(&c.expected)) {
      ASSERT_TRUE(std::holds_alternative<CorrectionError>(result));
      EXPECT_EQ(std::get<CorrectionError>(result).kind, *kind);
      continue;
    }
    // The message after << is evaluated only when the assertion fails, so std::get does not throw
    // for a good result.
    ASSERT_TRUE(std::holds_alternative<ResolvedProvider>(result)) << std::get<CorrectionError>(result).code();
    const auto& got = std::get<ResolvedProvider>(result);
    const auto& want = std::get<ResolvedProvider>(c.expected);
    EXPECT_EQ(got.address, want.address);
    EXPECT_EQ(got.model, want.model);
    EXPECT_EQ(got.key, want.key);
    EXPECT_EQ(got.format, want.format);
    EXPECT_EQ(got.local, want.local);
  }
}

TEST(LocalHost, RecognisesThisMachineAndPrivateNetworksOnly) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"http://LOCALHOST:8080/v1", true},  {"http://[::1]:11434/v1", true}, {"http://[::1]/v1", true},
      {"http://box.lan/v1", true},          {"https://nas.local:1/x", true}, {"http://10.1.2.3", true},
      {"http://127.0.0.1:5", true},         {"http://169.254.10.1", true},   {"http://172.16.0.1", true},
      {"http://172.31.255.255/v1", true},   {"http://192.168.1.20:80", true}, {"localhost:11434/v1", true},
      {"http://[fe80::1]:80/v1", false},    {"http://172.15.0.1", false},    {"http://172.32.0.1", false},
      {"http://192.169.0.1", false},        {"http://169.253.0.1", false},   {"http://100.64.0.1", false},
      {"http://0.0.0.0", false},            {"http://203.0.113.7", false},   {"http://127.0.0.01", false},
      {"https://api.openai.com/v1", false}, {"http://localhost.example.com", false}, {"", false},
      {"http://1.2.3.4.5", false},          {"http://256.1.1.1", false},     {"http://", false},
  };
  for (const auto& [address, local] : cases) EXPECT_EQ(is_local_address(address), local) << address;
}

TEST(Providers, ListTheNineServicesInOrderWithTheirJsonForm) {
  std::vector<std::string_view> ids;
  for (const auto& row : PROVIDERS) {
    ids.push_back(row.id);
    // A trailing slash here would double up, since request paths begin with one.
    EXPECT_TRUE(row.address.empty() || row.address.back() != '/') << row.id;
  }
  EXPECT_EQ(ids, (std::vector<std::string_view>{"anthropic", "openai", "gemini", "mistral", "groq", "openrouter",
                                                "ollama", "lmstudio", "custom"}));
  // The expected keys are not in alphabetical order, so provider_json must keep the order of
  // insertion; nlohmann's default object type would sort them.
  EXPECT_EQ(provider_json(PROVIDERS[0]).dump(),
            R"({"id":"anthropic","name":"Anthropic","format":"anthropic","address":"https://api.anthropic.com",)"
            R"("needsKey":true,"local":false,"suggested":"claude-haiku-5-5"})");
  // The J delimiter is needed because the name ends in )" and would close a plain raw string
  // early.
  EXPECT_EQ(provider_json(PROVIDERS[8]).dump(),
            R"J({"id":"custom","name":"Custom (OpenAI-compatible)","format":"openAi","address":"",)J"
            R"("needsKey":false,"local":false,"suggested":""})");
  EXPECT_EQ(find_provider("gemini")->address, "https://generativelanguage.googleapis.com/v1beta/openai");
  // Ids are matched with their case, and an unknown one gives a null pointer.
  EXPECT_EQ(find_provider("Gemini"), nullptr);
}

}  // namespace
}  // namespace velmora::correct
