/*
 * Accepts connections on a thread of its own and handles them one at a time: read a request,
 * record it, answer, close. The test thread sets the behaviour under mutex_, and handle picks it
 * up when a request has arrived, so settings must be made before the client starts. A cut or an
 * oversized response applies to one request, while a failure status stays in force. The destructor
 * wakes the thread and waits for it.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 that serves one body at every path, honours
// "Range: bytes=N-", and can fail or cut off a transfer, or ignore the range and send too
// much. Requests are recorded.
#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora::testing {

class FileServer {
 public:
  struct Request {
    std::string path;
    std::optional<std::uint64_t> range_start;
  };

  explicit FileServer(std::string body) : body_(std::move(body)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // The port stays zero, which asks the system for a free one, so that parallel test runs do not
    // collide.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 8);
    // The chosen port is known only after bind, so it is read back here for base_url.
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, because serve needs the listening socket.
    thread_ = std::thread([this] { serve(); });
  }

  // The flag goes first, so that serve leaves its loop once the shutdown makes accept return. The
  // join must come before the members are destroyed, as the thread uses them; it also waits for a
  // response still being sent.
  ~FileServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/repo/resolve/main/"; }

  // The next response sends only this many body bytes and then closes the connection.
  void cut_next_after(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    cut_after_ = bytes;
  }
  // The next response ignores any range and sends `total` bytes (the body, then filler),
  // announcing that length or, with `announce` false, ending it by closing the connection.
  // After `hold_after` bytes it waits for the client to hang up (at most 60 s) before
  // sending the rest.
  void oversize_next(std::uint64_t total, bool announce, std::uint64_t hold_after) {
    std::lock_guard lock(mutex_);
    oversize_ = Oversize{total, announce, hold_after};
  }
  // Body bytes that the oversized response got to send.
  std::uint64_t oversize_sent() const { return oversize_sent_; }
  // Stays in force for later requests too, unlike the two settings above; a status other than 200
  // gives an empty body.
  void fail_with(int status) {
    std::lock_guard lock(mutex_);
    status_ = status;
  }
  // Gives a copy, so the caller can look through it while the thread goes on recording.
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stopping_) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      handle(client);
      ::close(client);
    }
  }

  void handle(int client) {
    std::string head;
    char buf[2048];
    // The header may arrive in pieces; a blank line ends it. A client that leaves before that is
    // neither recorded nor answered.
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) return;
      head.append(buf, static_cast<std::size_t>(n));
    }
    Request request;
    // The path lies between the first two blanks: in "GET /a HTTP/1.1" they are at 3 and 6, which
    // gives two characters from 4.
    const auto sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
    request.path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    // Header names may come in any case. Lowering keeps the length, so positions found in `lower`
    // also fit `head`.
    std::string lower = head;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (auto r = lower.find("\r\nrange: bytes="); r != std::string::npos) {
      // 15 is the length of the text searched for, line break included. stoull stops at the "-",
      // so "1000000-" gives 1000000.
      request.range_start = std::stoull(head.substr(r + 15));
    }
    std::optional<std::uint64_t> cut;
    std::optional<Oversize> oversize;
    int status;
    {
      // The lock covers the bookkeeping but not the sending, so a test can call requests() during
      // a long transfer. exchange takes a one-time setting and clears it in one step.
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      cut = std::exchange(cut_after_, std::nullopt);
      oversize = std::exchange(oversize_, std::nullopt);
      status = status_;
    }
    // Takes precedence over a failure status and a cut.
    if (oversize) {
      send_oversized(client, *oversize);
      return;
    }
    std::string response;
    if (status != 200) {
      response = "HTTP/1.1 " + std::to_string(status) + " Failed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      send_all(client, response);
      return;
    }
    const std::uint64_t start = request.range_start.value_or(0);
    if (start > body_.size()) {
      send_all(client, "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    const std::uint64_t length = body_.size() - start;
    // For a body of 3,000,000 bytes and a start of 1,000,000 this gives "bytes
    // 1000000-2999999/3000000" and a length of 2,000,000.
    response = request.range_start
                   ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(start) + "-" +
                         std::to_string(body_.size() - 1) + "/" + std::to_string(body_.size()) + "\r\n"
                   : std::string("HTTP/1.1 200 OK\r\n");
    response += "Content-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
    send_all(client, response);
    // The announced length is still the full one, which is how the client notices the cut.
    const std::uint64_t send = cut ? std::min(*cut, length) : length;
    send_all(client, std::string_view(body_).substr(start, send));
  }

  struct Oversize {
    std::uint64_t total;
    bool announce;
    std::uint64_t hold_after;
  };

  void send_oversized(int client, const Oversize& o) {
    std::string head = "HTTP/1.1 200 OK\r\n";
    if (o.announce) head += "Content-Length: " + std::to_string(o.total) + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (send_all(client, head) != head.size()) return;
    std::string bytes = body_;
    bytes.resize(o.total, 'x');
    std::string_view rest(bytes);
    const auto first = rest.substr(0, o.hold_after);
    // Counts bytes handed to the system, which may be more than the client has read.
    oversize_sent_ += send_all(client, first);
    if (oversize_sent_ < first.size()) return;
    rest.remove_prefix(first.size());
    // poll reports errors and full hang-ups unasked, hence the test for a nonzero result. On a
    // timeout it is zero and the rest is sent, which lets the count reach `total`.
    pollfd hung_up{client, POLLRDHUP, 0};
    ::poll(&hung_up, 1, 60000);
    if (hung_up.revents != 0) return;
    oversize_sent_ += send_all(client, rest);
  }

  // Gives the number of bytes sent.
  static std::size_t send_all(int fd, std::string_view data) {
    std::size_t sent = 0;
    while (!data.empty()) {
      // send may take part of the data, hence the loop. MSG_NOSIGNAL turns a closed connection
      // into an error; otherwise SIGPIPE would end the test process.
      const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return sent;
      data.remove_prefix(static_cast<std::size_t>(n));
      sent += static_cast<std::size_t>(n);
    }
    return sent;
  }

  std::string body_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  // Guards cut_after_, oversize_, status_ and requests_. body_ does not change after construction
  // and needs no lock; stopping_ and oversize_sent_ are atomic instead.
  mutable std::mutex mutex_;
  std::optional<std::uint64_t> cut_after_;
  std::optional<Oversize> oversize_;
  std::atomic<std::uint64_t> oversize_sent_{0};
  int status_ = 200;
  std::vector<Request> requests_;
};

}  // namespace velmora::testing
