// The provider test and the model list against a local server and the real keyring.
#include "apps/desktop/correct/ai_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "apps/desktop/correct/ai_keys.hpp"
#include "apps/desktop/correct/tests/support.hpp"
#include "core/http/tests/test_server.hpp"

namespace velmora::app::correct {
namespace {

using namespace std::chrono_literals;
using http::testing::Reply;
using http::testing::TestServer;
using nlohmann::json;

const std::string kSample = "one two three four five six seven eight nine ten";

// Builds n distinct words joined by single spaces: words(3) gives "w0 w1 w2". The word-limit cases
// below depend on the exact count.
std::string words(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? " w" : "w") + std::to_string(i);
  return out;
}

// Each case runs against a fresh server and key store, and checks both the outcome and the one
// request that led to it.
TEST(AiModels, ListsSortedUniqueIds) {
  struct Case {
    const char* name;
    Reply reply;
    Result<json> expected;
  };
  // In the first case "models/b" and "b" merge into one "b", "models/models/c" loses both
  // prefixes, and "x/models/d" stays whole because the prefix is not at its start. Items with no
  // id, a number as id or no object at all are skipped. Valid JSON without a usable data array
  // gives an empty list, not an error. The deeply nested body has about 2.1 million brackets, less
  // than the long list that passes, so its depth is what gets refused, not its size.
  const std::vector<Case> cases = {
      {"mixed items",
       Reply::json(R"({"data":[{"id":"models/b"},{"id":"a"},{"name":"no id"},{"id":7},{"id":"b"},)"
                   R"({"id":"models/models/c"},{"id":"x/models/d"},"text"]})"),
       json({"a", "b", "c", "x/models/d"})},
      {"bare prefix stays as an empty id", Reply::json(R"({"data":[{"id":"models/"},{"id":"z"}]})"), json({"", "z"})},
      {"no data", Reply::json(R"({"object":"list"})"), json::array()},
      {"data not an array", Reply::json(R"({"data":{"id":"a"}})"), json::array()},
      {"top level not an object", Reply::json(R"([{"id":"a"}])"), json::array()},
      {"not json", Reply::json("<html></html>"), fail("failed")},
      {"404", Reply::json("{}", 404), fail("badModel")},
      {"500", Reply::json("{}", 500), fail("failed")},
      {"401", Reply::json("{}", 401), fail("badKey")},
      {"deeply nested",
       Reply::json(R"({"data":)" + std::string(std::size_t{1} << 20, '[') + std::string(std::size_t{1} << 20, ']') + "}"),
       fail("failed")},
      {"over the cap", Reply::json(R"({"data":[{"id":"a"}],"pad":")" + std::string(kModelListCap, ' ') + "\"}"),
       fail("failed")},
      {"a long list under the cap", Reply::json([] {
         std::string list = R"({"data":[)";
         // 3000 items with i % 1000 as the number give each id three times, so 1000 ids must
         // remain. At over 1000 bytes an item the body exceeds 3 MB, which the cap has to let
         // through.
         for (int i = 0; i < 3000; ++i)
           list += std::string(i ? "," : "") + R"({"id":"m)" + std::to_string(i % 1000) + R"(","description":")" +
                   std::string(1000, 'd') + R"(","pricing":{"prompt":"0.1"}})";
         return list + "]}";
       }()),
       [] {
         std::vector<std::string> ids;
         for (int i = 0; i < 1000; ++i) ids.push_back("m" + std::to_string(i));
         // The expected order is that of text, not of numbers: "m10" comes before "m2".
         std::sort(ids.begin(), ids.end());
         return Result<json>(json(ids));
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server;
    server.always(c.reply);
    const auto context = testing::own_context();
    ASSERT_TRUE(ai_key_set("openai", "sk-models", context).ok());
    // The address ends in a slash, yet the target checked below is "/v1/models" with no doubled
    // slash.
    auto models = ai_models("openai", server.base() + "/v1/", context);
    // Compared before either side is read, since a value exists only on success and an error text
    // only on failure.
    ASSERT_EQ(models.ok(), c.expected.ok()) << (models.ok() ? models->dump() : models.error());
    if (models.ok()) {
      EXPECT_EQ(*models, *c.expected);
    } else {
      EXPECT_EQ(models.error(), c.expected.error());
    }
    const auto requests = server.requests();
    // Exactly one request in the error cases too: a 500 or 404 is not tried again.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/v1/models");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-models");
    // The keyring is the real one, so an entry left behind would outlive the test process.
    ASSERT_TRUE(ai_key_remove("openai", context).ok());
  }
}

// Anthropic differs from the OpenAI format in two ways seen here: the base address comes without
// "/v1", which the command adds itself, and the key travels bare in x-api-key instead of as a
// bearer token.
TEST(AiModels, AnthropicPathAndHeaders) {
  TestServer server;
  server.always(Reply::json(R"({"data":[{"id":"claude-b"},{"id":"claude-a"}]})"));
  const auto context = testing::own_context();
  ASSERT_TRUE(ai_key_set("anthropic", "ak-1", context).ok());
  auto models = ai_models("anthropic", server.base(), context);
  ASSERT_TRUE(models.ok()) << models.error();
  EXPECT_EQ(*models, json({"claude-a", "claude-b"}));
  EXPECT_EQ(server.requests().at(0).target, "/v1/models?limit=1000");
  EXPECT_EQ(server.requests().at(0).header("x-api-key"), "ak-1");
  EXPECT_EQ(server.requests().at(0).header("anthropic-version"), "2026-10-21");
  ASSERT_TRUE(ai_key_remove("anthropic", context).ok());
}

// Provider ids match by exact case, so "OpenAI" is unknown. custom has no address to fall back on,
// while openai does and so gets as far as the missing key. custom needs no key, which is why the
// last call ends as "failed" and not "noKey".
TEST(AiModels, FailsWithABareCodeBeforeAnyRequest) {
  const auto context = testing::own_context();
  EXPECT_EQ(ai_models("OpenAI", "", context).error(), "noProvider");
  EXPECT_EQ(ai_models("custom", "", context).error(), "noProvider");
  EXPECT_EQ(ai_models("openai", "", context).error(), "noKey");
  EXPECT_EQ(ai_models("custom", "localhost:1/v1", context).error(), "failed");
}

// The position is passed by reference and moves past skipped items as well, so repeated calls walk
// the array once and end with nullopt.
TEST(NextModelId, SkipsItemsWithoutATextId) {
  const json items = json::parse(R"([1, {"id": null}, {"id": "models/models/a"}, {"x": 1}, {"id": "b"}])");
  std::size_t position = 0;
  EXPECT_EQ(next_model_id(items, position), "a");
  EXPECT_EQ(next_model_id(items, position), "b");
  EXPECT_EQ(next_model_id(items, position), std::nullopt);
}

TEST(AiTest, AnswersTheAcceptedTextAndItsTime) {
  TestServer server;
  // The script picks its reply by the request's index, which starts at 0.
  server.script([](const http::testing::RecordedRequest&, int index) {
    if (index == 0) {  // the first request stays silent, so the race sends the second
      Reply silent;
      silent.silent = true;
      return silent;
    }
    return Reply::json(http::testing::openai_answer("One, two, three, four, five, six, seven, eight, nine, ten."));
  });
  const auto context = testing::own_context("fake-remote.test", server.port());
  const std::string address = "http://fake-remote.test:" + std::to_string(server.port()) + "/v1";
  auto result = ai_test("custom", address, "m", kSample, context);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->text, "One, two, three, four, five, six, seven, eight, nine, ten.");
  // Timed from the second request alone, an answer that comes at once would stay far below 1200
  // ms.
  EXPECT_GE(result->ms, 1200u) << "the time covers both requests of the race";
  const auto shown = ai_test_result_json(*result).dump();
  EXPECT_EQ(shown.rfind(R"({"text":"One, two,)", 0), 0u);
  // The text can be pasted in unescaped because it holds no quotes or backslashes. The comparison
  // also fixes the key order, text before ms.
  EXPECT_EQ(shown, R"({"text":")" + result->text + R"(","ms":)" + std::to_string(result->ms) + "}");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The user message is the second one. Without vocabulary words it holds nothing but the tagged
  // transcript.
  EXPECT_EQ(json::parse(requests[1].body)["messages"][1]["content"], "<transcript>\n" + kSample + "\n</transcript>");
}

TEST(AiTest, FailsWithBareCodes) {
  struct Case {
    const char* name;
    std::string provider;
    std::string model;
    Reply reply;
    std::string code;
    std::size_t requests;
  };
  // The sample has 10 words. An answer of 20 passes and one of 21 does not, so the upper limit is
  // twice the input, itself included. A model of one space counts as empty and, like an unknown
  // provider, fails with 0 requests.
  const std::vector<Case> cases = {
      {"21 words for 10", "custom", "m", Reply::json(http::testing::openai_answer(words(21))), "failed", 1},
      {"3 words for 10", "custom", "m", Reply::json(http::testing::openai_answer(words(3))), "failed", 1},
      {"20 words pass", "custom", "m", Reply::json(http::testing::openai_answer(words(20))), "", 1},
      {"empty answer", "custom", "m", Reply::json(http::testing::openai_answer("")), "failed", 1},
      {"busy", "custom", "m", Reply::json("{}", 503), "busy", 1},
      {"empty model", "custom", " ", Reply::json("{}"), "noProvider", 0},
      {"unknown provider", "nope", "m", Reply::json("{}"), "noProvider", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server;
    server.always(c.reply);
    const auto context = testing::own_context();
    auto result = ai_test(c.provider, server.base() + "/v1", c.model, kSample, context);
    // Success is mapped to an empty string so that the passing case fits the same table.
    EXPECT_EQ(result.ok() ? std::string() : result.error(), c.code);
    EXPECT_EQ(server.requests().size(), c.requests);
  }
  const auto context = testing::own_context();
  // With a key stored, the empty model is the only thing left to fail. Once the key is gone, the
  // same provider with a valid model must give "noKey".
  ASSERT_TRUE(ai_key_set("anthropic", "ak", context).ok());
  EXPECT_EQ(ai_test("anthropic", "http://127.0.0.1:9/", "", kSample, context).error(), "noProvider");
  ASSERT_TRUE(ai_key_remove("anthropic", context).ok());
  EXPECT_EQ(ai_test("anthropic", "", "claude-haiku-5-5", kSample, context).error(), "noKey");
}

// A provider that never answers: each command gives up at its own limit.
TEST(AiCommands, SilenceEndsAtEachLimit) {
  Reply silent;
  silent.silent = true;
  TestServer local, remote, models;
  // One silent server per command keeps the request counts apart.
  for (auto* server : {&local, &remote, &models}) server->always(silent);
  const auto context = testing::own_context("fake-remote.test", remote.port());
  // Taken once before the tasks start. Thread start-up can only lengthen the measured times, so
  // the lower bounds below still hold.
  const auto started = std::chrono::steady_clock::now();
  auto since = [started] { return std::chrono::steady_clock::now() - started; };

  // The commands run side by side, so the test lasts about 15 s instead of the 30.2 s that 15, 5.2
  // and 10 s would add up to.
  auto local_test = std::async(std::launch::async, [&] {
    auto r = ai_test("ollama", local.base() + "/v1", "llama", kSample, context);
    // The time is read inside the task, right after the command returns, so the order of the get
    // calls below does not distort it.
    return std::make_pair(r.ok() ? "" : r.error(), since());
  });
  auto remote_test = std::async(std::launch::async, [&] {
    auto r = ai_test("custom", "http://fake-remote.test:" + std::to_string(remote.port()) + "/v1", "m", kSample, context);
    return std::make_pair(r.ok() ? "" : r.error(), since());
  });
  auto model_list = std::async(std::launch::async, [&] {
    auto r = ai_models("ollama", models.base() + "/v1", context);
    return std::make_pair(r.ok() ? "" : r.error(), since());
  });
  const auto [local_code, local_took] = local_test.get();
  const auto [remote_code, remote_took] = remote_test.get();
  const auto [models_code, models_took] = model_list.get();
  EXPECT_EQ(local_code, "slow");
  EXPECT_GE(local_took, 15s - 50ms);  // curl may end its own limit a hair early
  // A local provider gets one request with the full 15 s; the remote one below gets two within its
  // 5.2 s.
  EXPECT_EQ(local.requests().size(), 1u);
  EXPECT_EQ(remote_code, "slow");
  EXPECT_GE(remote_took, 5200ms - 50ms);
  EXPECT_EQ(remote.requests().size(), 2u);
  EXPECT_EQ(models_code, "slow");
  EXPECT_GE(models_took, 10s - 50ms);
}

}  // namespace
}  // namespace velmora::app::correct
