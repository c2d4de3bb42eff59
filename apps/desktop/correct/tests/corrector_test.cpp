// The correction of a dictation against a local server and the real keyring.
#include "apps/desktop/correct/corrector.hpp"

#include <gtest/gtest.h>

#include "apps/desktop/correct/ai_keys.hpp"
#include "apps/desktop/correct/tests/support.hpp"
#include "core/http/tests/test_server.hpp"

namespace velmora::app::correct {
namespace {

using namespace std::chrono_literals;
using http::testing::Reply;
using http::testing::TestServer;

const std::string kText = "so um this is what i said about kubernetes";

// A server that looks remote: a made-up name the client resolves to 127.0.0.1.
struct Remote {
  // The order of these members matters, because they are initialized from top to bottom: the
  // context needs the server's port and the client needs the context's HTTP options.
  TestServer server;
  AiContext context = testing::own_context("fake-remote.test", server.port());
  SharedHttpClient client = make_shared_http_client(context.http);
  std::string address() const { return "http://fake-remote.test:" + std::to_string(server.port()) + "/v1"; }
  // Correction is on and the provider is custom, which resolves without a stored key, so most
  // tests here can skip the keyring.
  CorrectionSettings settings(std::string model = "m") const {
    return CorrectionSettings{true, "custom", std::move(model), address(), {"Kubernetes"}};
  }
};

TEST(Correction, WarmUpOpensTheConnectionTheCorrectionUses) {
  Remote remote;
  remote.server.script([](const http::testing::RecordedRequest& r, int) {
    if (r.method == "HEAD") return Reply::json("", 401);  // ignored
    return Reply::json(http::testing::openai_answer("So this is what I said about Kubernetes."));
  });
  ASSERT_TRUE(ai_key_set("custom", "sk-custom", remote.context).ok());

  prepare_correction(remote.settings(), remote.client, remote.context);
  // Waiting for the HEAD request to arrive fixes the order of the recorded requests, so that index
  // 0 is the warm-up and index 1 the correction.
  ASSERT_TRUE(remote.server.wait_for_requests(1, 5s));
  auto corrected = run_correction(remote.settings(), kText, *remote.client, remote.context);
  ASSERT_TRUE(corrected.ok()) << corrected.error();
  EXPECT_EQ(*corrected, "So this is what I said about Kubernetes.");

  const auto requests = remote.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "HEAD");
  EXPECT_EQ(requests[0].target, "/v1");
  EXPECT_FALSE(requests[0].has_header("authorization")) << "the warm-up carries no key";
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, "/v1/chat/completions");
  EXPECT_EQ(requests[1].header("authorization"), "Bearer sk-custom");
  // In the raw string \n is a backslash and an n, which is how a line break looks inside the JSON
  // body.
  EXPECT_NE(requests[1].body.find(R"(<vocabulary>\nKubernetes\n</vocabulary>\n<transcript>\n)"), std::string::npos);
  // The same connection number and a single accept show that the correction reused the connection
  // and opened no second one.
  EXPECT_EQ(requests[1].connection, requests[0].connection);
  EXPECT_EQ(remote.server.accepts(), 1);
  ASSERT_TRUE(ai_key_remove("custom", remote.context).ok());
}

TEST(Correction, NoWarmUpWhenOffOrUnresolvable) {
  Remote remote;
  // Three copies that each stop prepare_correction before its request: correction switched off, a
  // provider id that does not exist, and openai, which needs a key this fresh key store does not
  // have.
  auto off = remote.settings();
  off.correct = false;
  auto unknown = remote.settings();
  unknown.provider = "nope";
  auto keyless = remote.settings();
  keyless.provider = "openai";
  for (const auto& settings : {off, unknown, keyless}) prepare_correction(settings, remote.client, remote.context);
  // A marker request on the same client: anything queued before it has gone out by its end.
  http::Request marker;
  marker.url = remote.address() + "/marker";
  (void)remote.client->send(marker);
  // This wait is expected to time out. The marker is the first request, so a second one within 300
  // ms would be an unwanted warm-up.
  EXPECT_FALSE(remote.server.wait_for_requests(2, 300ms));
  ASSERT_EQ(remote.server.requests().size(), 1u);
  EXPECT_EQ(remote.server.requests()[0].target, "/v1/marker");
}

TEST(Correction, AnEmptyModelStillWarmsUpButSendsNoCorrection) {
  Remote remote;
  // An empty model does not stop the provider from resolving, so the HEAD request goes out.
  // run_correction checks the model only after that and returns before it sends anything.
  prepare_correction(remote.settings(""), remote.client, remote.context);
  ASSERT_TRUE(remote.server.wait_for_requests(1, 5s));
  auto corrected = run_correction(remote.settings(""), kText, *remote.client, remote.context);
  ASSERT_FALSE(corrected.ok());
  EXPECT_EQ(corrected.error(), "noProvider");
  // The one request already counted is the warm-up; a second would be the correction.
  EXPECT_FALSE(remote.server.wait_for_requests(2, 200ms));
}

TEST(Correction, GivesCodesAndLogsOnlyFailures) {
  struct Case {
    const char* name;
    Reply reply;
    std::string code;
    std::string log;  // "" = no log line at all
  };
  // The first four cases end as "failed" and log their detail: a blank answer, an answer that
  // repeats the transcript tags, a body that is not JSON, and a plain server error. The last two
  // have codes of their own and must log nothing. The 429 becomes "noCredit" because its body
  // names insufficient_quota.
  const std::vector<Case> cases = {
      {"empty answer", Reply::json(http::testing::openai_answer("   ")), "failed", "[mirel_lib::correct][WARN] correct: empty correction\n"},
      {"echoed tag", Reply::json(http::testing::openai_answer("<transcript>\n" + kText + "\n</transcript>")), "failed",
       "[mirel_lib::correct][WARN] correct: correction is not a correction\n"},
      {"html", Reply::json("<html>oops</html>"), "failed", "[mirel_lib::correct][WARN] correct: not json\n"},
      {"server error", Reply::json("{}", 500), "failed", "[mirel_lib::correct][WARN] correct: http 500\n"},
      {"bad key", Reply::json("{}", 401), "badKey", ""},
      {"no credit", Reply::json(R"({"error":"insufficient_quota"})", 429), "noCredit", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Remote remote;
    remote.server.always(c.reply);
    testing::LogCapture log;
    auto corrected = run_correction(remote.settings(), kText, *remote.client, remote.context);
    ASSERT_FALSE(corrected.ok());
    EXPECT_EQ(corrected.error(), c.code);
    // The whole captured text is compared, so an additional line would fail the case as well.
    EXPECT_EQ(log.text(), c.log);
    EXPECT_EQ(remote.server.requests().size(), 1u);
  }
}

TEST(Correction, FailsWithoutAnyRequestWhenTheProviderDoesNotResolve) {
  Remote remote;
  testing::LogCapture log;
  // An unknown id, a custom address of blanks only, and a provider whose key is missing. All three
  // fail in make_corrector, before run_correction reaches the line that logs, hence the empty log
  // at the end.
  const std::vector<std::pair<CorrectionSettings, std::string>> cases = {
      {CorrectionSettings{true, "nope", "m", "", {}}, "noProvider"},
      {CorrectionSettings{true, "custom", "m", "  ", {}}, "noProvider"},
      {CorrectionSettings{true, "anthropic", "claude-haiku-5-5", "", {}}, "noKey"},
  };
  for (const auto& [settings, code] : cases) {
    auto corrected = run_correction(settings, kText, *remote.client, remote.context);
    ASSERT_FALSE(corrected.ok());
    EXPECT_EQ(corrected.error(), code);
  }
  EXPECT_EQ(log.text(), "");
}

TEST(Correction, AKeyWithALineBreakNeverLeavesTheMachineOrReachesTheLog) {
  Remote remote;
  // secret-tool puts the key in place without going through ai_key_set, so the line break reaches
  // the code that builds the request. Sent as it is, it would start a second header line named
  // "Injected".
  testing::foreign_store(remote.context, "custom", "sk-line\nInjected: yes");
  testing::LogCapture log;
  auto corrected = run_correction(remote.settings(), kText, *remote.client, remote.context);
  ASSERT_FALSE(corrected.ok());
  EXPECT_EQ(corrected.error(), "failed");
  // The detail is the bare word "request", with no part of the key.
  EXPECT_EQ(log.text(), "[mirel_lib::correct][WARN] correct: request\n");
  // No connection is even accepted, so the key is refused before the client connects.
  EXPECT_EQ(remote.server.accepts(), 0);
  ASSERT_TRUE(ai_key_remove("custom", remote.context).ok());
}

}  // namespace
}  // namespace velmora::app::correct
