/*
 * Tests the HTTP client end to end against a scripted server on loopback, over real sockets. The
 * tests arrange what the server does, send through a Client, and compare the Outcome with what was
 * expected and, where it matters, with what the server recorded. Connection counts are part of the
 * evidence: they show that a connection was reused, or that a bad request was refused before any
 * connection was made.
 */
#include "core/http/http_client.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>

#include "core/common/testing/files.hpp"
#include "core/http/tests/test_server.hpp"

namespace velmora::http {
namespace {

using namespace std::chrono_literals;
using testing::Reply;
using testing::TestServer;

// A port on 127.0.0.1 where nothing listens.
int closed_port() {
  // Binding to port 0 lets the kernel pick a free port, getsockname() reads it back, and closing
  // the socket leaves nobody listening there.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

Request get(std::string url, std::chrono::milliseconds timeout = 3s) {
  Request request;
  request.url = std::move(url);
  request.timeout = timeout;
  return request;
}

TEST(HttpClient, SendsMethodHeadersAndBodyAndReadsTheAnswer) {
  TestServer server;
  Reply reply = Reply::json(R"({"a":1})", 201);
  reply.headers.emplace_back("X-Extra", "yes");
  server.always(reply);
  Client client;

  Request request = get(server.base() + "/v1/chat?x=1");
  request.method = "POST";
  request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer k"}};
  request.body = std::string(1100000, 'a');  // big enough for curl to want "100 Continue"
  auto outcome = client.send(request);

  ASSERT_TRUE(std::holds_alternative<Response>(outcome)) << std::get<Failure>(outcome).message;
  const auto& response = std::get<Response>(outcome);
  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(response.body, R"({"a":1})");
  EXPECT_EQ(response.header("x-extra"), "yes");
  const auto recorded = server.requests();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].method, "POST");
  EXPECT_EQ(recorded[0].target, "/v1/chat?x=1");
  EXPECT_EQ(recorded[0].header("content-type"), "application/json");
  EXPECT_EQ(recorded[0].header("authorization"), "Bearer k");
  EXPECT_FALSE(recorded[0].has_header("expect"));
  EXPECT_EQ(recorded[0].body.size(), 1100000u);

  auto head = get(server.base() + "/v1");
  head.method = "HEAD";
  ASSERT_TRUE(std::holds_alternative<Response>(client.send(head)));
  EXPECT_EQ(server.requests().at(1).method, "HEAD");
  EXPECT_EQ(server.accepts(), 1) << "the idle connection should carry the second request";
}

TEST(HttpClient, DecodesInvalidUtf8WithReplacement) {
  TestServer server;
  // The literal is split because the e of "el" would otherwise be read as part of the hex escape.
  // 0xFF occurs in no valid UTF-8 and becomes U+FFFD (EF BF BD), while the valid sequence EF BB BF
  // stays as it is.
  server.always(Reply::json("mod\xFF" "el \xEF\xBB\xBF"));
  Client client;
  auto outcome = client.send(get(server.base() + "/"));
  ASSERT_TRUE(std::holds_alternative<Response>(outcome));
  EXPECT_EQ(std::get<Response>(outcome).body, "mod\xEF\xBF\xBD" "el \xEF\xBB\xBF");
}

// One row of the table below. arrange sets the server up before the request is sent, and request
// is a function because the server's port is known only at run time.
struct FailureCase {
  const char* name;
  std::function<void(TestServer&)> arrange;
  std::function<Request(const TestServer&)> request;
  ErrorCode code;
  FailureStage stage;
  int accepts;  // connections the server saw; -1 = don't care
};

TEST(HttpClient, TellsFailuresApart) {
  // Both helpers return closures that own copies of their arguments, since they are called only
  // later, in the loop over the cases.
  auto at = [](std::string path, std::chrono::milliseconds timeout = 3s) {
    return [path, timeout](const TestServer& s) { return get(s.base() + path, timeout); };
  };
  auto reply = [](Reply r) { return [r](TestServer& s) { s.always(r); }; };
  // No answer head arrives within the 400 ms limit, so head_complete stays false and the timeout
  // counts as a send failure.
  Reply silent;
  silent.silent = true;
  // The head and "012" arrive, then the 3 s pause outlasts the 400 ms limit, so the same timeout
  // counts as a read failure.
  Reply slow_body = Reply::json("0123456789");
  slow_body.split_at = 3;
  slow_body.body_delay = 3s;
  Reply truncated = Reply::json("0123456789");
  truncated.truncate_at = 4;
  Reply big = Reply::json(std::string(2000, 'x'));

  const std::vector<FailureCase> cases = {
      {"refused port", [](TestServer&) {},
       [](const TestServer&) { return get("http://127.0.0.1:" + std::to_string(closed_port()) + "/"); },
       ErrorCode::connect, FailureStage::send, 0},
      {"silent server", reply(silent), at("/", 400ms), ErrorCode::timeout, FailureStage::send, 1},
      {"stalled body", reply(slow_body), at("/", 400ms), ErrorCode::timeout, FailureStage::read, 1},
      {"truncated body", reply(truncated), at("/"), ErrorCode::other, FailureStage::read, 1},
      {"closed on accept", [](TestServer& s) { s.close_on_accept(1); }, at("/"), ErrorCode::other,
       FailureStage::send, 1},
      {"no scheme", [](TestServer&) {},
       [](const TestServer& s) { return get("127.0.0.1:" + std::to_string(s.port()) + "/v1"); },
       ErrorCode::other, FailureStage::send, 0},
      {"other scheme", [](TestServer&) {},
       [](const TestServer& s) { return get("ftp://127.0.0.1:" + std::to_string(s.port()) + "/"); },
       ErrorCode::other, FailureStage::send, 0},
      {"space in address", [](TestServer&) {},
       [](const TestServer& s) { return get(s.base() + "/a b"); }, ErrorCode::other, FailureStage::send, 0},
      {"line break in a header", [](TestServer&) {},
       [](const TestServer& s) {
         auto r = get(s.base() + "/");
         // Refused by the header value check before a connection is opened. "cret" is the part
         // after the line break, and the loop below looks for it in every message.
         r.headers = {{"Authorization", "Bearer se\r\ncret"}};
         return r;
       },
       ErrorCode::other, FailureStage::send, 0},
      {"body over the cap", reply(big),
       [](const TestServer& s) {
         auto r = get(s.base() + "/");
         r.max_body = 1000;
         return r;
       },
       ErrorCode::other, FailureStage::read, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own server and client, so the accept count starts afresh and no pooled
    // connection carries over.
    TestServer server;
    c.arrange(server);
    Client client;
    auto outcome = client.send(c.request(server));
    ASSERT_TRUE(std::holds_alternative<Failure>(outcome));
    const auto& failure = std::get<Failure>(outcome);
    EXPECT_EQ(failure.code, c.code) << failure.message;
    EXPECT_EQ(failure.stage, c.stage) << failure.message;
    EXPECT_EQ(failure.message.find("cret"), std::string::npos);
    if (c.accepts >= 0) {
      EXPECT_EQ(server.accepts(), c.accepts);
    }
  }
}

// Passing the cap ends the exchange at once: the rest of the body is never waited for, and the
// failure says why. A body of exactly the cap is whole.
TEST(HttpClient, StopsReadingAtTheBodyCap) {
  TestServer server;
  // The first 1500 bytes already pass the cap of 1000; the other 2500 would come only after 60 s.
  // Were they awaited, the 30 s limit would end the request with a timeout instead of the code
  // expected below.
  Reply stalling = Reply::json(std::string(4000, 'x'));
  stalling.split_at = 1500;
  stalling.body_delay = 60s;
  server.sequence({stalling, Reply::json(std::string(1000, 'y'))});
  Client client;
  auto capped = [&] {
    auto r = get(server.base() + "/", 30s);
    r.max_body = 1000;
    return r;
  };
  auto over = client.send(capped());
  ASSERT_TRUE(std::holds_alternative<Failure>(over));
  EXPECT_EQ(std::get<Failure>(over).message, "answer body too large");
  EXPECT_EQ(std::get<Failure>(over).code, ErrorCode::other);
  EXPECT_EQ(std::get<Failure>(over).stage, FailureStage::read);
  // Takes the second reply of the sequence: 1000 bytes against a cap of 1000, and on_body()
  // refuses only what goes beyond it.
  auto exact = client.send(capped());
  ASSERT_TRUE(std::holds_alternative<Response>(exact)) << std::get<Failure>(exact).message;
  EXPECT_EQ(std::get<Response>(exact).body, std::string(1000, 'y'));
}

TEST(HttpClient, TlsNeedsATrustedCertificate) {
  test_support::TempFolder temp("velmora-tls");
  const auto& folder = temp.path();
  const auto tls = testing::make_self_signed(folder.string());
  ASSERT_FALSE(tls.certificate.empty());
  TestServer server(tls);

  // Without ca_file curl uses its default authorities, and a freshly made self-signed certificate
  // is not among them; the verification error maps to connect.
  Client untrusting;
  auto refused = untrusting.send(get(server.base() + "/"));
  ASSERT_TRUE(std::holds_alternative<Failure>(refused));
  EXPECT_EQ(std::get<Failure>(refused).code, ErrorCode::connect);

  // A self-signed certificate is its own authority, so naming it in ca_file makes the same server
  // acceptable.
  Client trusting(ClientOptions{.ca_file = tls.certificate});
  auto answered = trusting.send(get(server.base() + "/"));
  ASSERT_TRUE(std::holds_alternative<Response>(answered)) << std::get<Failure>(answered).message;
  EXPECT_EQ(std::get<Response>(answered).status, 200);
}

TEST(HttpClient, ResolveEntriesPointMadeUpNamesAtLoopback) {
  TestServer server;
  const std::string host = "fake-remote.test:" + std::to_string(server.port());
  Client client(ClientOptions{.resolve = {host + ":127.0.0.1"}});
  auto outcome = client.send(get("http://" + host + "/v1/models"));
  ASSERT_TRUE(std::holds_alternative<Response>(outcome));
  EXPECT_EQ(server.requests().at(0).header("host"), host);
}

TEST(HttpClient, ConcurrentRequestsRunSideBySideAndCancelledOnesStaySilent) {
  TestServer server;
  server.script([](const testing::RecordedRequest& r, int) {
    Reply reply = Reply::json(r.target);
    if (r.target == "/slow") reply.head_delay = 1500ms;
    return reply;
  });
  Client client;
  // Declared before the transfers, so those are destroyed first and cancel any callback that still
  // refers to these.
  std::promise<std::string> slow_done, fast_done;
  std::atomic<bool> cancelled_called{false};
  Transfer slow = client.start(get(server.base() + "/slow"), [&](Outcome o) {
    slow_done.set_value(std::get<Response>(o).body);
  });
  Transfer doomed = client.start(get(server.base() + "/slow"), [&](Outcome) { cancelled_called = true; });
  // Both slow requests must have reached the server, so that cancel() below meets a running
  // transfer and not a queued one.
  ASSERT_TRUE(server.wait_for_requests(2, 3s));
  Transfer fast = client.start(get(server.base() + "/fast"), [&](Outcome o) {
    fast_done.set_value(std::get<Response>(o).body);
  });
  doomed.cancel();
  auto fast_future = fast_done.get_future();
  auto slow_future = slow_done.get_future();
  ASSERT_EQ(fast_future.wait_for(3s), std::future_status::ready);
  // The fast answer came within the 1500 ms that the slow one is held back, which requests run one
  // after another could not manage.
  EXPECT_NE(slow_future.wait_for(0s), std::future_status::ready) << "the slow one must still be running";
  EXPECT_EQ(fast_future.get(), "/fast");
  ASSERT_EQ(slow_future.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(slow_future.get(), "/slow");
  // Checked only after the slow request finished: the cancelled one had the same delay and was
  // started right after it, so its answer would have been due at about the same time.
  EXPECT_FALSE(cancelled_called);
}

}  // namespace
}  // namespace velmora::http
