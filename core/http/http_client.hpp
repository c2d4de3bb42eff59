#pragma once
// A shared HTTP client over libcurl's multi interface. One engine thread per client drives every
// transfer, so concurrent requests really run side by side and reuse one pool of open
// connections (idle ones are kept 300 s by default).
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/common/result.hpp"

namespace velmora::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";  // GET, POST, HEAD, PUT, ...
  std::string url;             // http or https only
  Headers headers;
  std::string body;  // sent when not empty (or always for POST/PUT/PATCH)
  // Covers the whole exchange: connecting, sending and reading the whole body.
  std::chrono::milliseconds timeout{30000};
  // Bodies larger than this fail as a read failure instead of eating memory.
  std::size_t max_body = std::size_t{64} << 20;
};

struct Response {
  long status = 0;
  Headers headers;   // names as sent by the server
  std::string body;  // UTF-8; invalid sequences replaced by U+FFFD
  std::string header(std::string_view name) const;  // first match, ASCII case-insensitive; "" if none
};

enum class FailureStage {
  send,  // before the whole answer head arrived
  read,  // while reading the answer body
};

struct Failure {
  // timeout (the request's own time limit, checked first), connect, or other.
  ErrorCode code = ErrorCode::other;
  FailureStage stage = FailureStage::send;
  std::string message;  // for logs; never holds header values
};

using Outcome = std::variant<Response, Failure>;

struct ClientOptions {
  std::chrono::seconds idle_connections{300};
  // Extra name-to-address entries in curl's "host:port:address" form; lets tests point a
  // made-up host name at 127.0.0.1 without DNS.
  std::vector<std::string> resolve;
  // Certificate authority bundle to trust instead of the system's (tests with their own CA).
  std::string ca_file;
};

// Checks that run before anything is sent.
Status check_request(const Request& request);

class Client;

// A running request. Dropping it (or calling cancel) abandons the request and its connection;
// the completion callback is then never called.
class Transfer {
 public:
  Transfer() = default;
  Transfer(Transfer&&) noexcept = default;
  Transfer& operator=(Transfer&& other) noexcept;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer();

  void cancel();
  // Lets the request run to its end with nobody waiting; its result is dropped.
  void detach();

  struct State;

 private:
  friend class Client;
  explicit Transfer(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Starts a request. `done` runs exactly once (unless the transfer is cancelled first), on the
  // client's engine thread, or right away on this thread when the request is refused before
  // sending. Keep it short: it holds up the other transfers.
  Transfer start(Request request, std::function<void(Outcome)> done);

  // Sends a request and waits for its outcome; bounded by the request's own time limit.
  Outcome send(Request request);

  struct Engine;

 private:
  std::shared_ptr<Engine> engine_;
};

}  // namespace velmora::http
