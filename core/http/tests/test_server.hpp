#pragma once
// A scriptable HTTP/1.1 server on 127.0.0.1 for tests: one thread per connection, keep-alive,
// optional TLS on a self-signed certificate. Every request is recorded; every answer is scripted
// (delays, status, raw bytes, truncation, silence, closing connections on accept).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::http::testing {

using Clock = std::chrono::steady_clock;

struct RecordedRequest {
  Clock::time_point at;  // when the whole request had arrived
  int connection = 0;    // 1 for the first accepted connection, 2 for the next, ...
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;
  std::string header(const std::string& lower_name) const;  // "" when absent
  bool has_header(const std::string& lower_name) const;
};

struct Reply {
  std::chrono::milliseconds head_delay{0};  // before anything is sent
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Length is added
  std::string body;                                          // raw bytes
  // Send this many body bytes, wait body_delay, then send the rest.
  std::optional<std::size_t> split_at;
  std::chrono::milliseconds body_delay{0};
  // Announce the full length, send only this many body bytes and close the connection.
  std::optional<std::size_t> truncate_at;
  bool silent = false;          // read the request, never answer (until the server stops)
  bool close_after = false;     // close the connection after this answer

  static Reply json(std::string body, int status = 200);
};

// Answers in the OpenAI-compatible and the Anthropic formats.
std::string openai_answer(const std::string& content, const std::string& finish_reason = "stop");
std::string anthropic_answer(const std::string& text, const std::string& stop_reason = "end_turn");

struct TlsFiles {
  std::string certificate;  // PEM, also usable as the client's CA file
  std::string private_key;
};
// Writes a fresh self-signed certificate for 127.0.0.1 and localhost into `folder` (with the
// openssl command); empty paths when that failed.
TlsFiles make_self_signed(const std::string& folder);

class TestServer {
 public:
  using Script = std::function<Reply(const RecordedRequest&, int index)>;  // index from 0

  // `port` 0 takes any free port; a fixed one is for peers whose address is built in.
  explicit TestServer(std::optional<TlsFiles> tls = std::nullopt, std::uint16_t port = 0);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const { return port_; }
  std::string base() const;  // "http://127.0.0.1:PORT" (https with TLS)

  void script(Script script);
  void always(Reply reply);                 // every request gets this answer
  void sequence(std::vector<Reply> replies);  // request i gets replies[min(i, last)]
  void close_on_accept(int count);           // the next `count` connections are closed at once

  std::vector<RecordedRequest> requests() const;
  int accepts() const { return accepts_.load(); }
  // Waits until at least `count` requests arrived or `limit` passed.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;

  void stop();

 private:
  struct Connection;
  void accept_loop();
  void serve(std::shared_ptr<Connection> connection);
  void exchange(Connection& connection);
  bool pause(std::chrono::milliseconds duration);  // false when stopping

  int listener_ = -1;
  int port_ = 0;
  void* tls_context_ = nullptr;  // SSL_CTX
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepts_{0};
  std::atomic<int> close_next_{0};
  std::thread acceptor_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Script script_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::shared_ptr<Connection>> connections_;
  std::vector<std::thread> workers_;
};

}  // namespace velmora::http::testing
