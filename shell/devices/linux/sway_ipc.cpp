/*
 * Asks sway for its window tree over a Unix socket and picks the focused window's process id out
 * of the JSON. One request goes out and one reply comes back on a connection opened for that call
 * and closed at its end. Once connected, sending and receiving share a single deadline, so an
 * answer that trickles in cannot stretch the wait. A failed step yields an empty result with no
 * reason given.
 */
#include "shell/devices/linux/sway_ipc.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/common/bounded_json.hpp"

namespace velmora::devices {
namespace {

constexpr std::string_view kMagic = "i3-ipc";
constexpr std::uint32_t kGetTree = 4;
// 6 bytes of magic and two 32-bit numbers, 14 in all.
constexpr std::size_t kHeaderSize = kMagic.size() + 8;

using Clock = std::chrono::steady_clock;

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Waits for the socket to be ready for `events` until `deadline`.
bool ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Worked out anew each round, so an interrupted poll does not start the wait over. Less than a
    // millisecond left rounds down to 0 and counts as too late.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left));
    // This also covers a hang-up or an error on the socket; the send or recv that follows reports
    // it.
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

bool send_all(int fd, const char* data, std::size_t size, Clock::time_point deadline) {
  while (size > 0) {
    if (!ready(fd, POLLOUT, deadline)) return false;
    // NOSIGNAL turns a closed peer into an error instead of a SIGPIPE, which by default ends the
    // program; DONTWAIT keeps the call from blocking past the deadline.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool receive_all(int fd, char* data, std::size_t size, Clock::time_point deadline) {
  while (size > 0) {
    if (!ready(fd, POLLIN, deadline)) return false;
    const ssize_t n = ::recv(fd, data, size, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // 0 means the other side closed the connection before the whole answer came.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The first node with the focus, depth first through tiled and floating children.
const nlohmann::json* focused_node(const nlohmann::json& node) {
  if (!node.is_object()) return nullptr;
  // A node is tested before its children, so a focused container wins over whatever lies inside
  // it.
  if (auto it = node.find("focused"); it != node.end() && it->is_boolean() && it->get<bool>()) return &node;
  for (const char* key : {"nodes", "floating_nodes"}) {
    auto children = node.find(key);
    if (children == node.end() || !children->is_array()) continue;
    for (const auto& child : *children)
      if (const auto* found = focused_node(child)) return found;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> sway_tree(const std::filesystem::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket.string();
  // sun_path must also hold the closing zero: with its 108 bytes on Linux, the longest path is 107
  // characters.
  if (path.empty() || path.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  Socket fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::nullopt;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return std::nullopt;
  const auto deadline = Clock::now() + kSwayAnswerWait;

  // The magic, then the payload's length and the message type in the machine's byte order.
  char header[kHeaderSize];
  const std::uint32_t request[2] = {0, kGetTree};
  std::memcpy(header, kMagic.data(), kMagic.size());
  std::memcpy(header + kMagic.size(), request, sizeof(request));
  if (!send_all(fd.get(), header, sizeof(header), deadline)) return std::nullopt;

  if (!receive_all(fd.get(), header, sizeof(header), deadline)) return std::nullopt;
  std::uint32_t reply[2] = {};
  std::memcpy(reply, header + kMagic.size(), sizeof(reply));
  // Checked before the allocation below, so a wrong length cannot ask for more than kMaxSwayTree
  // bytes.
  if (std::string_view(header, kMagic.size()) != kMagic || reply[1] != kGetTree || reply[0] > kMaxSwayTree)
    return std::nullopt;
  std::string tree(reply[0], '\0');
  if (!receive_all(fd.get(), tree.data(), tree.size(), deadline)) return std::nullopt;
  return tree;
}

std::optional<pid_t> focused_pid_in_sway_tree(std::string_view tree) {
  const nlohmann::json root = parse_bounded_json(tree);
  if (root.is_discarded()) return std::nullopt;
  const nlohmann::json* focused = focused_node(root);
  if (!focused) return std::nullopt;
  auto pid = focused->find("pid");
  if (pid == focused->end() || !pid->is_number_integer()) return std::nullopt;
  // An unsigned number too large for int64 turns negative here and is refused below along with
  // zero.
  const auto value = pid->get<std::int64_t>();
  if (value <= 0 || value > INT32_MAX) return std::nullopt;
  return static_cast<pid_t>(value);
}

std::optional<pid_t> sway_focused_pid() {
  const char* socket = std::getenv("SWAYSOCK");
  if (!socket || !*socket) return std::nullopt;
  auto tree = sway_tree(socket);
  if (!tree) return std::nullopt;
  return focused_pid_in_sway_tree(*tree);
}

}  // namespace velmora::devices
