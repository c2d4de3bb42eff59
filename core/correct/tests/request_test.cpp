/*
 * Tests a correction request from the prompt text to the final result. The first tests call the
 * builders and parsers directly and compare exact strings, because the prompt, JSON bodies and
 * headers are what a service receives. The later ones send real requests through the HTTP client
 * to local test servers, one for each way a request can end, and finally check what arrived for
 * both formats.
 */
#include "core/correct/request.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "core/common/bounded_json.hpp"
#include "core/common/testing/files.hpp"
#include "core/correct/prompt.hpp"
#include "core/correct/tests/print.hpp"
#include "core/http/tests/test_server.hpp"

namespace velmora::correct {
namespace {

using namespace std::chrono_literals;
using http::testing::Reply;
using http::testing::TestServer;
using nlohmann::json;

// Hashes the bytes as they are and writes two lower-case digits for each, high half first: byte
// 0x3f becomes "3f".
std::string sha256_hex(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  std::string hex;
  for (unsigned char b : digest) {
    static const char* digits = "0123456789abcdef";
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

ResolvedProvider provider(ProviderFormat format, std::string model = "m", std::string key = "k",
                          std::string address = "http://x") {
  // Never local, so requests made with this helper run under the 4 s limit.
  return ResolvedProvider{std::move(address), std::move(model), std::move(key), format, false};
}

// Size, line count and hash must be updated together whenever the prompt is edited. The size is in
// bytes. The separate check for carriage returns names the likely cause when line ends were
// converted, which a differing hash alone would not.
TEST(Prompt, IsTheExactTextWithLfLineEnds) {
  EXPECT_EQ(CORRECTION_SYSTEM_PROMPT.size(), 1321u);
  EXPECT_EQ(std::count(CORRECTION_SYSTEM_PROMPT.begin(), CORRECTION_SYSTEM_PROMPT.end(), '\n'), 17);
  EXPECT_EQ(CORRECTION_SYSTEM_PROMPT.find('\r'), std::string_view::npos);
  EXPECT_EQ(sha256_hex(CORRECTION_SYSTEM_PROMPT), "397f30b01998bbaad494ad12714009671ffaa7ab942e6a18411a40b6d5b41713");
}

TEST(UserMessage, HoldsTheTranscriptAndTheCleanedVocabulary) {
  // The transcript goes in unchanged: the double space stays, and its own line feed leaves an
  // empty line before the closing tag. Without terms there is no vocabulary block.
  EXPECT_EQ(build_user_message("hallo  wereld\n", {}), "<transcript>\nhallo  wereld\n\n</transcript>");
  // Covers one rule for each entry: inner white space shrinks to single spaces, a repeat in
  // another case is dropped in favour of the first spelling, and terms with "<", empty ones and
  // those over 40 characters are left out.
  const std::vector<std::string> words = {"Kubernetes", "  Jan   de\tVries ", "kubernetes", "a<b", "", std::string(41, 'x'),
                                          std::string(40, 'y')};
  EXPECT_EQ(build_user_message("t", words),
            "<vocabulary>\nKubernetes\nJan de Vries\n" + std::string(40, 'y') + "\n</vocabulary>\n<transcript>\nt\n</transcript>");
  // Scalars, not bytes, are counted: 40 two-byte letters are fine.
  std::string accented;
  for (int i = 0; i < 40; ++i) accented += "\xC3\xA9";
  EXPECT_EQ(vocabulary_terms({accented}).size(), 1u);

  std::vector<std::string> many;
  for (int i = 0; i < 150; ++i) many.push_back("term" + std::to_string(i));
  const auto terms = vocabulary_terms(many);
  // The list is cut at 100 terms and the first ones win, so term0 to term99 remain of 150.
  ASSERT_EQ(terms.size(), 100u);
  EXPECT_EQ(terms.back(), "term99");
}

TEST(RequestBodies, AreCompactWithSortedKeys) {
  // Dumped by the same library, so the prompt's line feeds and quotes are escaped exactly as in
  // the expected bodies below.
  const std::string prompt = json(CORRECTION_SYSTEM_PROMPT).dump();
  EXPECT_EQ(openai_request_body(provider(ProviderFormat::openAi, "gpt-x"), "<transcript>\n\"é\"\n</transcript>"),
            R"({"messages":[{"content":)" + prompt + R"(,"role":"system"},{"content":"<transcript>\n\"é\"\n</transcript>","role":"user"}],"model":"gpt-x"})");

  // The user message is given ready-made, while "hi" sets the budget: 2 / 2 = 1 is raised to 768,
  // and 256 more makes the 1024 in max_tokens.
  const std::string user = "<transcript>\nhi\n</transcript>";
  EXPECT_EQ(anthropic_request_body(provider(ProviderFormat::anthropic, "claude-haiku-5-5"), "hi", user),
            R"({"max_tokens":1024,"messages":[{"content":"<transcript>\nhi\n</transcript>","role":"user"}],)"
            R"("model":"claude-haiku-5-5","output_config":{"effort":"low"},"system":)" + prompt +
                R"(,"thinking":{"type":"disabled"}})");
  // An older model, the right name in capitals and another family: none may get the output_config
  // or thinking settings.
  for (const char* model : {"claude-haiku-4-5", "Claude-Haiku-5", "claude-sonnet-5"}) {
    EXPECT_EQ(anthropic_request_body(provider(ProviderFormat::anthropic, model), "hi", user),
              R"({"max_tokens":1024,"messages":[{"content":"<transcript>\nhi\n</transcript>","role":"user"}],)"
              R"("model":")" + std::string(model) + R"(","system":)" + prompt + "}")
        << model;
  }
  EXPECT_NE(anthropic_request_body(provider(ProviderFormat::anthropic, "claude-haiku-5"), "hi", user).find("thinking"),
            std::string::npos);
}

TEST(RequestBodies, TokenBudgetFollowsTheTranscriptLength) {
  // The pairs sit on the edges. 1537 / 2 rounds down to 768 and gives 1024, while 1538 / 2 = 769
  // gives 1025. 31488 / 2 = 15744 is the upper limit, so 40000 gives no more than 16000.
  const std::vector<std::pair<std::size_t, int>> cases = {
      {0, 1024}, {10, 1024}, {1537, 1024}, {1538, 1025}, {2000, 1256}, {31488, 16000}, {40000, 16000}};
  for (const auto& [length, budget] : cases) EXPECT_EQ(anthropic_token_budget(std::string(length, 'a')), budget) << length;
  std::string wide;
  for (int i = 0; i < 2000; ++i) wide += "\xE2\x82\xAC";  // counted as 2000, not 6000
  EXPECT_EQ(anthropic_token_budget(wide), 1256);
}

// Whole header lists are compared, so an extra header or another order fails as well. That also
// shows that neither format carries the other's authentication.
TEST(ProviderRequest, SetsOnlyTheAuthenticationOfTheFormat) {
  auto headers = [](const ResolvedProvider& p) { return provider_request(p, "POST", "/p").headers; };
  using H = http::Headers;
  EXPECT_EQ(headers(provider(ProviderFormat::anthropic, "m", "ak")), (H{{"x-api-key", "ak"}, {"anthropic-version", "2026-10-21"}}));
  EXPECT_EQ(headers(provider(ProviderFormat::openAi, "m", "ok")), (H{{"Authorization", "Bearer ok"}}));
  EXPECT_EQ(headers(provider(ProviderFormat::openAi, "m", "")), H{});
  EXPECT_EQ(provider_request(provider(ProviderFormat::openAi, "m", "", "http://h:1/v1"), "GET", "/models").url,
            "http://h:1/v1/models");
}

TEST(AnswerParsers, ReadBothFormats) {
  using R = ChatResult;
  auto failed = [](std::string detail) { return R(CorrectionError::failure(std::move(detail))); };
  // Missing pieces are no failure in this parser: an empty choices list, null content or a root
  // that is not an object gives an empty answer, which correct_text later turns into an error. A
  // thinking block is removed only at the front, up to the first closing tag, so "b</think>c"
  // keeps the second one.
  const std::vector<std::pair<const char*, R>> openai = {
      {R"({"choices":[{"message":{"content":"  Hello.\n"},"finish_reason":"stop"}]})", R("Hello.")},
      {R"({"choices":[{"message":{"content":"x"},"finish_reason":"length"}]})", failed("finish length")},
      {R"({"choices":[{"message":{"content":"x"},"finish_reason":null}]})", R("x")},
      {R"({"choices":[{"message":{"content":"x"},"finish_reason":7}]})", R("x")},
      {R"({"choices":[{"message":{"content":" <think>hmm</think>\n\nThe answer."}}]})", R("The answer.")},
      {R"({"choices":[{"message":{"content":"Yes <think>a</think> no"}}]})", R("Yes <think>a</think> no")},
      {R"({"choices":[{"message":{"content":"<think>never closed"}}]})", R("<think>never closed")},
      {R"({"choices":[{"message":{"content":"<think>a</think>b</think>c"}}]})", R("b</think>c")},
      {R"({"choices":[]})", R("")},
      {R"({"choices":[{"message":{"content":null}}]})", R("")},
      {R"([1,2])", R("")},
  };
  for (const auto& [body, expected] : openai) EXPECT_EQ(parse_openai_answer(json::parse(body)), expected) << body;

  // The stop reason is judged before the content, so text that was cut off by max_tokens is not
  // returned. A block whose text is a number is skipped without losing the others.
  const std::vector<std::pair<const char*, R>> anthropic = {
      {R"({"stop_reason":"end_turn","content":[{"type":"thinking","thinking":"t"},{"type":"text","text":"Hi"},{"type":"text","text":" there"}]})",
       R("Hi there")},
      {R"({"stop_reason":"max_tokens","content":[{"type":"text","text":"Hi"}]})", failed("stop max_tokens")},
      {R"({"content":[{"type":"text","text":"Hi"}]})", failed("stop ")},
      {R"({"stop_reason":3,"content":[]})", failed("stop ")},
      {R"({"stop_reason":"end_turn","content":{"type":"text"}})", R("")},
      {R"({"stop_reason":"end_turn","content":[{"type":"text","text":5},{"type":"text","text":" ok "}]})", R("ok")},
  };
  for (const auto& [body, expected] : anthropic) EXPECT_EQ(parse_anthropic_answer(json::parse(body)), expected) << body;
}

TEST(ErrorFromStatus, MapsStatusAndBody) {
  auto is = [](ErrorKind kind) { return CorrectionError::of(kind); };
  auto http = [](int status) { return CorrectionError::failure("http " + std::to_string(status)); };
  // Several bodies hold misleading words on purpose: "model" with 403 is still a bad key, and
  // "model credit" with 500 is still a plain HTTP failure. The split word with U+FFFD inside must
  // not be found as "model".
  const std::vector<std::tuple<long, std::string, CorrectionError>> cases = {
      {429, "You exceeded your current QUOTA", is(ErrorKind::noCredit)},
      {429, "Too many requests", is(ErrorKind::busy)},
      {400, "insufficient balance for model x", is(ErrorKind::noCredit)},
      {400, "The Model does not exist", is(ErrorKind::badModel)},
      {400, "bad request", http(400)},
      {400, "mod\xEF\xBF\xBD" "el", http(400)},
      {401, "", is(ErrorKind::badKey)},
      {403, "model", is(ErrorKind::badKey)},
      {402, "", is(ErrorKind::noCredit)},
      {404, "", is(ErrorKind::badModel)},
      {422, "payment needed", http(422)},
      {422, "unknown model", is(ErrorKind::badModel)},
      {503, "", is(ErrorKind::busy)},
      {529, "overloaded", is(ErrorKind::busy)},
      {500, "model credit", http(500)},
      {502, "", http(502)},
      {304, "", http(304)},
  };
  for (const auto& [status, body, expected] : cases) EXPECT_EQ(error_from_status(status, body), expected) << status << body;
}

// A real exchange for each way a request can end.
TEST(ChatRequest, TurnsEveryEndingIntoOneResult) {
  // Declared before the servers, so the folder that held the certificate files is destroyed after
  // them.
  test_support::TempFolder temp("velmora-chat-tls");
  const auto& folder = temp.path();
  const auto tls = http::testing::make_self_signed(folder.string());

  struct Case {
    const char* name;
    // Runs before the request is sent. Left empty, the server keeps its default behaviour, which
    // is enough for cases that fail before any reply.
    std::function<void(TestServer&)> arrange;
    std::function<std::string(const TestServer&)> address;  // default: the server's base
    std::string key;
    ChatResult expected;
    bool tls = false;
  };
  // The reply is captured by value, because the returned function is called long after this
  // parameter is gone.
  auto reply = [](Reply r) { return [r](TestServer& s) { s.always(r); }; };
  auto raw = [&](std::string body, int status = 200) { return reply(Reply::json(std::move(body), status)); };
  Reply truncated = Reply::json(http::testing::openai_answer("Hello there."));
  truncated.truncate_at = 10;
  Reply silent;
  silent.silent = true;
  // The 401 status arrives, but the rest of the body would take 10 s, beyond the 4 s limit. The
  // outcome is then a failure without a response, so the result is slow and not a bad key.
  Reply stalled_401 = Reply::json(R"({"error":"bad key"})", 401);
  stalled_401.split_at = 2;
  stalled_401.body_delay = 10s;
  auto failed = [](std::string d) { return ChatResult(CorrectionError::failure(std::move(d))); };

  // The nesting cases count three levels around "extra": the root object, the choices array and
  // the choice. With kMaxJsonDepth - 3 brackets inside, the limit is met exactly; one more is
  // refused. The deeply nested answer has 2 x 262,144 brackets, about half of kChatAnswerCap, so
  // its depth is what fails, not its size. An error answer over the cap ends as "read" even with
  // status 429, because the transport failure is looked at before any status.
  const std::vector<Case> cases = {
      {"answer", raw(http::testing::openai_answer("Hello there.")), nullptr, "k", ChatResult("Hello there.")},
      {"html", raw("<html><body>Bad gateway</body></html>"), nullptr, "k", failed("not json")},
      {"byte-order mark", raw("\xEF\xBB\xBF" + http::testing::openai_answer("x")), nullptr, "k", failed("not json")},
      {"empty body", raw(""), nullptr, "k", failed("not json")},
      {"json with white space", raw("\n  " + http::testing::openai_answer("y") + " \r\n"), nullptr, "k", ChatResult("y")},
      {"invalid utf-8 before the model test", raw("mod\xFF" "el", 400), nullptr, "k", failed("http 400")},
      {"401", raw("{}", 401), nullptr, "k", ChatResult(CorrectionError::of(ErrorKind::badKey))},
      {"401 with a stalled body", reply(stalled_401), nullptr, "k", ChatResult(CorrectionError::of(ErrorKind::slow))},
      {"truncated", reply(truncated), nullptr, "k", failed("read")},
      {"closed on accept", [](TestServer& s) { s.close_on_accept(100); }, nullptr, "k", failed("request")},
      {"silent", reply(silent), nullptr, "k", ChatResult(CorrectionError::of(ErrorKind::slow))},
      {"refused", [](TestServer& s) { s.stop(); }, nullptr, "k", ChatResult(CorrectionError::of(ErrorKind::offline))},
      {"no scheme", nullptr, [](const TestServer& s) { return "127.0.0.1:" + std::to_string(s.port()) + "/v1"; }, "k",
       failed("request")},
      {"key with a line break", nullptr, nullptr, "sk-1\nX-Injected: 1", failed("request")},
      {"untrusted certificate", nullptr, nullptr, "k", ChatResult(CorrectionError::of(ErrorKind::offline)), true},
      {"deeply nested answer",
       raw(R"({"choices":)" + std::string(std::size_t{1} << 18, '[') + std::string(std::size_t{1} << 18, ']') + "}"),
       nullptr, "k", failed("not json")},
      {"nested one level too deep", raw(R"({"choices":[{"message":{"content":"x"}, "extra":)" +
                                        std::string(kMaxJsonDepth - 2, '[') + std::string(kMaxJsonDepth - 2, ']') +
                                        "}]}"),
       nullptr, "k", failed("not json")},
      {"nested as deep as allowed", raw(R"({"choices":[{"message":{"content":"x"}, "extra":)" +
                                        std::string(kMaxJsonDepth - 3, '[') + std::string(kMaxJsonDepth - 3, ']') +
                                        "}]}"),
       nullptr, "k", ChatResult("x")},
      {"long answer under the cap", raw(http::testing::openai_answer(std::string(kChatAnswerCap - 200, 'y'))),
       nullptr, "k", ChatResult(std::string(kChatAnswerCap - 200, 'y'))},
      {"answer over the cap", raw(http::testing::openai_answer(std::string(kChatAnswerCap, 'y'))), nullptr, "k",
       failed("read")},
      {"error answer over the cap", raw(std::string(std::size_t{8} << 20, '['), 429), nullptr, "k", failed("read")},
  };

  // Each case has a server of its own, so its scripted replies and connection count cannot mix
  // with those of the cases running beside it.
  std::vector<std::unique_ptr<TestServer>> servers;
  std::vector<std::future<ChatResult>> results;
  // Shared by all the threads below, so this test also needs the client to accept simultaneous
  // sends.
  http::Client client;
  for (const auto& c : cases) {
    servers.push_back(c.tls ? std::make_unique<TestServer>(tls) : std::make_unique<TestServer>());
    auto& server = *servers.back();
    // Taken before arrange, which in the "refused" case stops the server.
    const std::string base = server.base();
    if (c.arrange) c.arrange(server);
    const std::string address = (c.address ? c.address(server) : base + "/v1");
    // The address and key are copied into the task, since the address is gone after this turn of
    // the loop. The async policy starts every request now; a deferred one would wait for get(),
    // and the 4 s cases would run one after another.
    results.push_back(std::async(std::launch::async, [&client, address, key = c.key] {
      return chat_request(client, provider(ProviderFormat::openAi, "m", key, address), "some text",
                          "<transcript>\nsome text\n</transcript>");
    }));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const auto result = results[i].get();
    // The message picks the alternative that is present, since std::get on the other one would
    // throw and hide the real mismatch.
    EXPECT_EQ(result, cases[i].expected) << (is_answer(result) ? std::get<std::string>(result)
                                                              : std::get<CorrectionError>(result).detail);
    const std::string_view name = cases[i].name;
    // These two must fail before a connection is made. For the key this means that its second line
    // never arrives as a header of its own.
    if (name == "no scheme" || name == "key with a line break") {
      EXPECT_EQ(servers[i]->accepts(), 0);
    }
  }
}

TEST(ChatRequest, SendsTheFormatsPathHeadersAndBody) {
  TestServer server;
  // Replies are handed out in order, so the OpenAI request has to go first and the two calls may
  // not overlap.
  server.sequence({Reply::json(http::testing::openai_answer("a")), Reply::json(http::testing::anthropic_answer("b"))});
  http::Client client;
  const std::string user = "<transcript>\nx\n</transcript>";
  // Only this address ends in /v1; the Anthropic path adds it, so both targets below start the
  // same way.
  auto openai = provider(ProviderFormat::openAi, "gpt", "sk", server.base() + "/v1");
  auto anthropic = provider(ProviderFormat::anthropic, "claude-haiku-5-5", "ak", server.base());
  EXPECT_EQ(chat_request(client, openai, "x", user), ChatResult("a"));
  EXPECT_EQ(chat_request(client, anthropic, "x", user), ChatResult("b"));
  const auto requests = server.requests();
  // Stops the test here if a request is missing, since the lines below index both.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/chat/completions");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer sk");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  // Comparing with the builder is enough here, as its exact text is checked in the RequestBodies
  // tests; this shows that the body arrives unchanged.
  EXPECT_EQ(requests[0].body, openai_request_body(openai, user));
  EXPECT_EQ(requests[1].target, "/v1/messages");
  EXPECT_EQ(requests[1].header("x-api-key"), "ak");
  EXPECT_EQ(requests[1].header("anthropic-version"), "2026-10-21");
  EXPECT_FALSE(requests[1].has_header("authorization"));
  EXPECT_EQ(requests[1].body, anthropic_request_body(anthropic, "x", user));
}

}  // namespace
}  // namespace velmora::correct
