// The command `feedback_post` through the program's dispatcher on the real shell.
#include <future>

#include <gtest/gtest.h>

#include "apps/desktop/lib/commands.hpp"
#include "core/http/tests/test_server.hpp"
#include "shell/app.hpp"
#include "shell/testing/waited_reply.hpp"

namespace velmora::feedback {
namespace {

using namespace std::chrono_literals;
using http::testing::Reply;
using http::testing::TestServer;

// Sends each set of arguments through the dispatcher and compares the reply as text, where "json"
// or "reject" comes before the content.
TEST(FeedbackCommand, ArgumentsAndAnswers) {
  shell::Context context;
  context.identifier = "dev.brannock.mirel.feedbacktest";
  context.product_name = "Velmora";
  context.version = "0.1.2";
  auto app = shell::AppBuilder().process().build(std::move(context));
  ASSERT_TRUE(app.ok()) << app.error();

  TestServer intake;
  // The quotes in this body show that the answer is passed on as a JSON string: they come back
  // escaped.
  intake.always(Reply{.status = 202, .body = "queued \"1\""});
  const std::string url = intake.base() + "/webhook/mirel-feedback";
  struct Case {
    nlohmann::json args;
    std::string answer;  // or its start, for the dispatcher's own refusals
  };
  const Case cases[] = {
      {{{"endpoint", url}, {"apiKey", "k"}, {"body", "{}"}}, R"(json "queued \"1\"")"},
      {{{"endpoint", ""}, {"apiKey", "k"}, {"body", "{}"}}, "reject no feedback endpoint in this build"},
      {{{"endpoint", url}, {"apiKey", "k"}}, "reject command feedback_post missing required key body"},
      {{{"endpoint", url}, {"apiKey", 7}, {"body", "{}"}},
       "reject invalid args `apiKey` for command `feedback_post`: "},
  };
  for (const auto& c : cases) {
    auto answer = std::make_shared<shell::testing::WaitedReply>();
    lib::invoke_handler(*app.value(), shell::Invocation{"feedback", "feedback_post", c.args, answer});
    const auto got = answer->wait(20s);
    EXPECT_EQ(got.substr(0, c.answer.size()), c.answer) << c.args.dump() << " gave " << got;
    // An expected text ending in ": " is only a prefix, because the parser's own wording follows
    // it. The other cases must match to the last character.
    if (!c.answer.ends_with(": ")) {
      EXPECT_EQ(got, c.answer);
    }
  }
  // Of the four cases only the first reaches the server. The empty endpoint, the missing body and
  // the numeric key are all turned down before a request is made.
  EXPECT_EQ(intake.requests().size(), 1u);
}

}  // namespace
}  // namespace velmora::feedback
