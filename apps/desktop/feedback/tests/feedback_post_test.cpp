// The feedback post against an intake server on 127.0.0.1 that records what it receives.
#include "apps/desktop/feedback/feedback_post.hpp"

#include <gtest/gtest.h>

#include "core/http/status_text.hpp"
#include "core/http/tests/test_server.hpp"

namespace velmora::feedback {
namespace {

using namespace std::chrono_literals;
using http::testing::Reply;
using http::testing::TestServer;

const std::string kReport = R"({"id":"7e1c","kind":"bug","message":"Het plakt twee keer \u00e9\u00e9n zin"})";

// Answers with 201 rather than 200, so success is seen to cover more than one status, and checks
// that the body arrives byte for byte.
TEST(FeedbackPost, SendsTheReportWithItsHeaders) {
  TestServer intake;
  intake.always(Reply::json(R"({"ok":true})", 201));
  auto answer = post_feedback(intake.base() + "/webhook/mirel-feedback", "token-123", kReport);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, R"({"ok":true})");

  const auto requests = intake.requests();
  // Must hold before the first request is read below, hence ASSERT.
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/webhook/mirel-feedback");
  EXPECT_EQ(r.body, kReport);
  EXPECT_EQ(r.header("x-api-key"), "token-123");
  EXPECT_EQ(r.header("content-type"), "application/json");
  // The key comes before the content type.
  std::vector<std::string> names;
  // Other headers that the client adds are passed over, so only the relative order of these two
  // counts.
  for (const auto& [name, value] : r.headers)
    if (name == "x-api-key" || name == "content-type") names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"x-api-key", "content-type"}));
}

TEST(FeedbackPost, AnswersOfTheIntake) {
  // The "é" is character 300 but occupies bytes 300 and 301. A cut by bytes would split it; a cut
  // by characters keeps it whole and drops every "b".
  const std::string long_body = std::string(299, 'a') + "\u00e9" + std::string(700, 'b');
  struct Case {
    const char* name;
    Reply reply;
    bool ok;
    std::string text;  // the answer or the failure
  };
  // The excerpt limit of 300 applies to refusals only, while the cap applies to both kinds of
  // answer. A body of exactly 65 536 bytes passes and one byte more fails. An oversized refusal
  // reports the size, not its status 500.
  const Case cases[] = {
      {"accepted with an empty body", Reply{.status = 200}, true, ""},
      {"created", Reply{.status = 201, .body = "queued"}, true, "queued"},
      {"not found with a long body", Reply{.status = 404, .body = std::string(1000, 'x')}, false,
       "endpoint answered 404 Not Found: " + std::string(300, 'x')},
      {"cut after a whole character", Reply{.status = 500, .body = long_body}, false,
       "endpoint answered 500 Internal Server Error: " + std::string(299, 'a') + "\u00e9"},
      {"short body", Reply{.status = 503, .body = "busy"}, false, "endpoint answered 503 Service Unavailable: busy"},
      {"status without a name", Reply{.status = 599, .body = ""}, false,
       "endpoint answered 599 <unknown status code>: "},
      {"an answer at the cap", Reply{.status = 200, .body = std::string(kIntakeAnswerCap, 'c')}, true,
       std::string(kIntakeAnswerCap, 'c')},
      {"an answer over the cap", Reply{.status = 200, .body = std::string(kIntakeAnswerCap + 1, 'c')}, false,
       "answer body too large"},
      {"a refusal over the cap", Reply{.status = 500, .body = std::string(std::size_t{8} << 20, '[')}, false,
       "answer body too large"},
  };
  for (const auto& c : cases) {
    TestServer intake;
    intake.always(c.reply);
    auto answer = post_feedback(intake.base() + "/webhook/mirel-feedback", "k", kReport);
    // Ends the test on a mismatch, since the next line reads either the value or the error
    // depending on the expected outcome.
    ASSERT_EQ(answer.ok(), c.ok) << c.name;
    EXPECT_EQ(c.ok ? *answer : answer.error(), c.text) << c.name;
  }
}

TEST(FeedbackPost, NothingIsSentWithoutAnEndpointOrKey) {
  TestServer intake;
  intake.always(Reply{.status = 200});
  const std::string url = intake.base() + "/webhook/mirel-feedback";
  struct Case {
    std::string endpoint, key;
  };
  // Either value missing is enough to refuse, and the message is the same for all three
  // combinations.
  for (const auto& c : {Case{"", "k"}, Case{url, ""}, Case{"", ""}}) {
    auto answer = post_feedback(c.endpoint, c.key, kReport);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "no feedback endpoint in this build");
  }
  // Blanks are not nothing: they are sent as they are.
  EXPECT_TRUE(post_feedback(url, " ", kReport).ok());
  // The one request comes from the blank key above; the three refused calls left no trace at the
  // server.
  EXPECT_EQ(intake.requests().size(), 1u);
}

TEST(FeedbackPost, RefusedBeforeSendingOrTimedOut) {
  TestServer intake;
  // The server accepts requests but stays silent, so a call that gets this far can end only by its
  // time limit.
  intake.always(Reply{.silent = true});
  // A key that would smuggle in a header, and an address that is no address.
  auto injected = post_feedback(intake.base() + "/webhook/mirel-feedback", "k\r\nx-admin: 1", kReport);
  ASSERT_FALSE(injected.ok());
  // The error may end up in a log or on screen, so it must not contain any part of the key's text.
  EXPECT_EQ(injected.error().find("x-admin"), std::string::npos) << "the key is not repeated";
  auto bad_address = post_feedback("not a url", "k", kReport);
  ASSERT_FALSE(bad_address.ok());
  EXPECT_NE(bad_address.error().find("address"), std::string::npos) << bad_address.error();
  // Checked before the next call, which does go to the server. Both failures above therefore
  // happened without sending anything.
  EXPECT_TRUE(intake.requests().empty());

  // An intake that never answers: the time limit's failure (shortened here).
  auto silent = post_feedback(intake.base() + "/webhook/mirel-feedback", "k", kReport, 300ms);
  ASSERT_FALSE(silent.ok());
  EXPECT_NE(silent.error().find("Timeout"), std::string::npos) << silent.error();
  // The call above passes its own limit, so the default is checked separately here.
  EXPECT_EQ(kPostTimeout, 60s);
}

// Codes without a known phrase keep their number, even inside the success range (299) or beyond
// the usual classes (999).
TEST(StatusText, ReasonPhrases) {
  const std::pair<long, const char*> cases[] = {{200, "200 OK"},
                                                {404, "404 Not Found"},
                                                {418, "418 I'm a teapot"},
                                                {429, "429 Too Many Requests"},
                                                {503, "503 Service Unavailable"},
                                                {299, "299 <unknown status code>"},
                                                {999, "999 <unknown status code>"}};
  for (const auto& [code, text] : cases) EXPECT_EQ(http::status_text(code), text);
}

}  // namespace
}  // namespace velmora::feedback
