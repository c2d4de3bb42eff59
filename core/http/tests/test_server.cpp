/*
 * Runs a small HTTP/1.1 server on its own threads and plays back scripted answers, so that a
 * client can be tested against delays, cut bodies and dropped connections. The accept thread hands
 * each connection it keeps to a worker, which loops: read a request, record it, ask the script for
 * a reply, write it. One mutex guards the script, the recorded requests and the lists of
 * connections and workers; a condition variable wakes threads waiting for requests or for the
 * stop. stop() first wakes the blocked threads and then joins them.
 */
#include "core/http/tests/test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>

namespace velmora::http::testing {

// The first match wins when a name was sent twice. An empty value looks the same as a missing
// header; has_header tells them apart.
std::string RecordedRequest::header(const std::string& lower_name) const {
  for (const auto& [name, value] : headers)
    if (name == lower_name) return value;
  return {};
}

bool RecordedRequest::has_header(const std::string& lower_name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return h.first == lower_name; });
}

Reply Reply::json(std::string body, int status) {
  Reply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "application/json"}};
  reply.body = std::move(body);
  return reply;
}

std::string openai_answer(const std::string& content, const std::string& finish_reason) {
  nlohmann::json answer = {
      {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}, {"finish_reason", finish_reason}}}}};
  return answer.dump();
}

std::string anthropic_answer(const std::string& text, const std::string& stop_reason) {
  nlohmann::json answer = {{"type", "message"},
                           {"role", "assistant"},
                           {"content", {{{"type", "text"}, {"text", text}}}},
                           {"stop_reason", stop_reason}};
  return answer.dump();
}

TlsFiles make_self_signed(const std::string& folder) {
  TlsFiles files{folder + "/cert.pem", folder + "/key.pem"};
  // -nodes leaves the key without a passphrase, so the server can load it unattended, and the
  // alternative names let a client verify either localhost or 127.0.0.1.
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=localhost"
      " -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '" +
      files.private_key + "' -out '" + files.certificate + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  return files;
}

// Owns the descriptor and the SSL object, so it is shared by pointer: a copy would release both
// twice. `buffer` holds bytes received but not yet used and carries them from one request to the
// next.
struct TestServer::Connection {
  int fd = -1;
  SSL* ssl = nullptr;
  int id = 0;
  std::string buffer;

  ~Connection() {
    if (ssl != nullptr) SSL_free(ssl);
    if (fd >= 0) ::close(fd);
  }
  long read_some(char* data, std::size_t size) {
    if (ssl != nullptr) return SSL_read(ssl, data, static_cast<int>(size));
    return ::recv(fd, data, size, 0);
  }
  bool write_all(std::string_view data) {
    while (!data.empty()) {
      // On the plain socket, MSG_NOSIGNAL turns a write to a closed peer into an error return
      // instead of a SIGPIPE that could end the process.
      const long sent = ssl != nullptr ? SSL_write(ssl, data.data(), static_cast<int>(data.size()))
                                       : ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }
  // Reads until `buffer` holds at least `size` bytes.
  bool fill(std::size_t size) {
    char chunk[16384];
    while (buffer.size() < size) {
      const long got = read_some(chunk, sizeof chunk);
      if (got <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(got));
    }
    return true;
  }
  bool read_head(std::string& head) {
    char chunk[16384];
    for (;;) {
      if (auto end = buffer.find("\r\n\r\n"); end != std::string::npos) {
        // Keeps the last header's line end, so the parser finds "\r\n" after each line. For "GET /
        // HTTP/1.1\r\nHost: x\r\n\r\n" `end` is 23: the head gets 25 bytes and 27 leave the
        // buffer.
        head = buffer.substr(0, end + 2);
        buffer.erase(0, end + 4);
        return true;
      }
      const long got = read_some(chunk, sizeof chunk);
      if (got <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(got));
    }
  }
};

TestServer::TestServer(std::optional<TlsFiles> tls, std::uint16_t port) {
  if (tls) {
    auto* context = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(context, tls->certificate.c_str());
    SSL_CTX_use_PrivateKey_file(context, tls->private_key.c_str(), SSL_FILETYPE_PEM);
    tls_context_ = context;
  }
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Lets a fixed port be bound again while connections of an earlier server linger in TIME_WAIT.
  int yes = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener_, 64);
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Set before the accept thread starts, because calling an empty script would throw.
  always(Reply::json(openai_answer("ok")));
  acceptor_ = std::thread([this] { accept_loop(); });
}

TestServer::~TestServer() {
  stop();
  // No worker runs after stop(), and SSL objects still held in connections_ keep their own
  // references to the context.
  if (tls_context_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(tls_context_));
}

std::string TestServer::base() const {
  return std::string(tls_context_ != nullptr ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void TestServer::script(Script script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

void TestServer::always(Reply reply) {
  script([reply](const RecordedRequest&, int) { return reply; });
}

void TestServer::sequence(std::vector<Reply> replies) {
  // The index counts requests since the server started, so a sequence set after two requests
  // begins at index 2. `replies` must not be empty.
  script([replies](const RecordedRequest&, int index) {
    return replies[std::min<std::size_t>(static_cast<std::size_t>(index), replies.size() - 1)];
  });
}

// Replaces the count still left. A closed connection uses up an id too: after close_on_accept(1)
// on a new server, the first recorded request has connection 2.
void TestServer::close_on_accept(int count) { close_next_ = count; }

std::vector<RecordedRequest> TestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool TestServer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

bool TestServer::pause(std::chrono::milliseconds duration) {
  // stop() sets stopping_ and then takes this mutex before it notifies, so the wake-up cannot fall
  // between the test and the wait.
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, duration, [&] { return stopping_.load(); });
}

void TestServer::stop() {
  if (stopping_.exchange(true)) return;
  ::shutdown(listener_, SHUT_RDWR);
  {
    std::lock_guard lock(mutex_);
    // Ends the reads and writes that workers are blocked in. connections_ keeps each served
    // connection until the server is destroyed, so these descriptors are still open and their
    // numbers cannot have been reused.
    for (auto& connection : connections_) ::shutdown(connection->fd, SHUT_RDWR);
  }
  changed_.notify_all();
  // Once the acceptor has ended no worker can be added, so the swap below takes them all. They are
  // joined without the lock because they may need it to finish.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& worker : workers) worker.join();
  ::close(listener_);
}

void TestServer::accept_loop() {
  while (!stopping_) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    const int id = ++accepts_;
    if (close_next_ > 0) {
      --close_next_;
      ::close(fd);
      continue;
    }
    // Sends small writes at once, so the first part of a split body is not held back by Nagle's
    // algorithm.
    int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    auto connection = std::make_shared<Connection>();
    connection->fd = fd;
    connection->id = id;
    // stop() sweeps connections_ under this lock after setting stopping_, so a connection is
    // either listed in time to be shut down or dropped by the test below.
    std::lock_guard lock(mutex_);
    if (stopping_) return;  // the connection closes with its last reference
    connections_.push_back(connection);
    workers_.emplace_back([this, connection] { serve(connection); });
  }
}

void TestServer::serve(std::shared_ptr<Connection> connection) {
  exchange(*connection);
  // The peer sees the end of the connection now, not when the server goes away.
  ::shutdown(connection->fd, SHUT_RDWR);
}

void TestServer::exchange(Connection& connection_ref) {
  Connection* connection = &connection_ref;
  if (tls_context_ != nullptr) {
    // The handshake runs on the worker, so a slow client does not hold up the accept thread.
    connection->ssl = SSL_new(static_cast<SSL_CTX*>(tls_context_));
    SSL_set_fd(connection->ssl, connection->fd);
    if (SSL_accept(connection->ssl) != 1) return;
  }
  while (!stopping_) {
    std::string head;
    if (!connection->read_head(head)) return;
    RecordedRequest request;
    request.connection = connection->id;
    std::size_t line_end = head.find("\r\n");
    {
      const std::string line = head.substr(0, line_end);
      const auto first = line.find(' ');
      const auto second = line.find(' ', first + 1);
      request.method = line.substr(0, first);
      request.target = line.substr(first + 1, second - first - 1);
    }
    std::size_t content_length = 0;
    for (std::size_t pos = line_end + 2; pos < head.size();) {
      const auto end = head.find("\r\n", pos);
      const std::string line = head.substr(pos, end - pos);
      pos = end + 2;
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      if (name == "content-length") content_length = std::stoul(value);
      request.headers.emplace_back(std::move(name), std::move(value));
    }
    // May read past this body. The surplus stays in `buffer` and begins the next request.
    if (!connection->fill(content_length)) return;
    request.body = connection->buffer.substr(0, content_length);
    connection->buffer.erase(0, content_length);
    request.at = Clock::now();

    Reply reply;
    {
      // The script runs under the lock, so it must not call script(), requests() or another
      // locking method of this server. Recording comes before answering, so a client that has its
      // answer will find its request in requests().
      std::lock_guard lock(mutex_);
      const int index = static_cast<int>(requests_.size());
      requests_.push_back(request);
      reply = script_(request, index);
    }
    changed_.notify_all();

    if (reply.silent) {
      pause(std::chrono::hours(1));
      return;
    }
    if (reply.head_delay.count() > 0 && !pause(reply.head_delay)) return;
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Scripted\r\n";
    for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
    // The full body length is announced even for HEAD and for a truncated reply, where fewer bytes
    // follow.
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n";
    const bool head_only = request.method == "HEAD";
    std::string_view body = head_only ? std::string_view() : std::string_view(reply.body);
    if (reply.truncate_at && !head_only) {
      out += body.substr(0, *reply.truncate_at);
      connection->write_all(out);
      return;
    }
    // With a 10-byte body and split_at 4, the head and 4 bytes go out, then 6 more after
    // body_delay. A split_at of 0 sends the head alone first; 10 or more sends everything at once.
    const std::size_t split = std::min(reply.split_at.value_or(body.size()), body.size());
    out += body.substr(0, split);
    if (!connection->write_all(out)) return;
    if (split < body.size()) {
      if (!pause(reply.body_delay)) return;
      if (!connection->write_all(body.substr(split))) return;
    }
    if (reply.close_after) return;
  }
}

}  // namespace velmora::http::testing
