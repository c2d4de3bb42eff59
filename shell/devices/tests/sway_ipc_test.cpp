// The focused window's process from sway's tree, and the tree from a socket that talks sway's
// IPC protocol (a small server of the test's own in place of sway).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/common/testing/files.hpp"
#include "shell/devices/linux/sway_ipc.hpp"

namespace velmora::devices {
namespace {

// An output with one workspace, as sway nests them, around the workspace's tiled and floating
// nodes; `workspace_focused` gives the focus to the workspace itself.
std::string tree(const std::string& nodes, const std::string& floating = "", bool workspace_focused = false) {
  // The arguments go in unescaped, so `nodes` and `floating` must be JSON objects separated by
  // commas, or empty.
  return R"({"id":1,"type":"root","name":"root","focused":false,"rect":{"x":0,"y":0,"width":1280,"height":800},"nodes":[
    {"id":2,"type":"output","name":"HEADLESS-1","focused":false,"nodes":[
      {"id":3,"type":"workspace","name":"1","focused":)" +
         std::string(workspace_focused ? "true" : "false") + R"(,"nodes":[)" + nodes + R"(],"floating_nodes":[)" + floating +
         R"(]}],"floating_nodes":[]}],"floating_nodes":[]})";
}

std::string native(int id, int pid, bool focused) {
  return R"({"id":)" + std::to_string(id) + R"(,"type":"con","name":"text target","app_id":"text_target","shell":"xdg_shell","pid":)" +
         std::to_string(pid) + R"(,"focused":)" + (focused ? "true" : "false") + R"(,"nodes":[],"floating_nodes":[]})";
}

// Unlike a native window it has a null app_id and carries X11 fields, but `pid` and `focused` sit
// in the same places, so one search can serve both kinds.
std::string xwayland(int id, int pid, bool focused) {
  return R"({"id":)" + std::to_string(id) + R"(,"type":"con","name":"text target","app_id":null,"shell":"xwayland","window":4194307,)" +
         R"("window_properties":{"class":"Text_target","instance":"text_target"},"pid":)" + std::to_string(pid) +
         R"(,"focused":)" + (focused ? "true" : "false") + R"(,"nodes":[],"floating_nodes":[]})";
}

TEST(SwayTree, TheFocusedNodeNamesTheProcess) {
  struct Case {
    const char* what;
    std::string json;
    std::optional<pid_t> pid;
  };
  // Unfocused windows have process ids too, so a search that took the first id it met would give
  // 4242 instead of 4343 in the second row. A focused node without a usable id gives none, and the
  // text "42" is not converted to a number. The cut-off row stops after 200 bytes with its
  // brackets still open, while the 100 nested arrays are well-formed JSON, so there it is the
  // depth that is tried.
  const Case cases[] = {
      {"a native window", tree(native(4, 4242, true) + "," + native(5, 4343, false)), 4242},
      {"an Xwayland window", tree(native(4, 4242, false) + "," + xwayland(5, 4343, true)), 4343},
      {"nothing focused", tree(native(4, 4242, false) + "," + xwayland(5, 4343, false)), std::nullopt},
      {"an empty workspace focused", tree("", "", true), std::nullopt},
      {"a window in nested containers",
       tree(R"({"id":6,"type":"con","layout":"splitv","focused":false,"nodes":[)" + native(7, 11, false) +
            R"(,{"id":8,"type":"con","layout":"tabbed","focused":false,"nodes":[)" + native(9, 12, false) + "," +
            xwayland(10, 13, true) + R"(],"floating_nodes":[]}],"floating_nodes":[]})"),
       13},
      {"a floating window", tree(native(4, 4242, false), native(11, 5151, true)), 5151},
      {"a floating window's nested child",
       tree(native(4, 4242, false), R"({"id":12,"type":"floating_con","focused":false,"nodes":[)" + native(13, 6161, true) +
                                        R"(],"floating_nodes":[]})"),
       6161},
      {"a focused window without a process id",
       tree(R"({"id":4,"type":"con","name":"gone","focused":true,"nodes":[],"floating_nodes":[]})"), std::nullopt},
      {"a process id of 0", tree(native(4, 0, true)), std::nullopt},
      {"a process id that is no number", tree(R"({"id":4,"type":"con","pid":"42","focused":true,"nodes":[]})"), std::nullopt},
      {"not JSON", "i3-ipc", std::nullopt},
      {"a cut-off tree", tree(native(4, 4242, true)).substr(0, 200), std::nullopt},
      {"nesting too deep", std::string(100, '[') + std::string(100, ']'), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(focused_pid_in_sway_tree(c.json), c.pid);
  }
}

// Answers one request on a socket of its own with `reply` (written as given), after checking
// that the request was GET_TREE.
class FakeSway {
 public:
  explicit FakeSway(std::string reply) : reply_(std::move(reply)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The socket's path and its terminating zero must fit in sun_path, so the temporary folder's
    // path has to stay short.
    std::strcpy(address.sun_path, path().c_str());
    listening_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::bind(listening_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    // Listening starts before the thread does and before the constructor returns, so a client can
    // connect at once, even if accept has not been reached yet.
    EXPECT_EQ(::listen(listening_, 1), 0);
    thread_ = std::thread([this] {
      const int peer = ::accept(listening_, nullptr, nullptr);
      if (peer < 0) return;
      // A request starts with 6 bytes of magic, a 4-byte payload length and a 4-byte type, which
      // makes 14. GET_TREE has no payload, so the header is the whole request.
      char request[14];
      std::size_t got = 0;
      while (got < sizeof(request)) {
        const ssize_t n = ::recv(peer, request + got, sizeof(request) - got, 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      std::uint32_t fields[2] = {};
      // Offset 6 is not aligned for a 32-bit integer, so the fields are copied out, in the
      // machine's own byte order.
      std::memcpy(fields, request + 6, sizeof(fields));
      request_ok_ = got == sizeof(request) && std::string(request, 6) == "i3-ipc" && fields[0] == 0 && fields[1] == 4;
      (void)!::write(peer, reply_.data(), reply_.size());
      // The peer stays open until the client is done: the client must stop at the length given.
      char rest;
      (void)::recv(peer, &rest, 1, 0);
      ::close(peer);
    });
  }
  // Shutting the socket down wakes a thread that still waits in accept for a client that never
  // came, so join can return. The descriptor is closed after the join, when the thread no longer
  // uses it.
  ~FakeSway() {
    ::shutdown(listening_, SHUT_RDWR);
    thread_.join();
    ::close(listening_);
  }
  std::filesystem::path path() const { return dir_.path() / "sway-ipc.sock"; }
  bool request_ok() const { return request_ok_; }

 private:
  // Declared first, so the folder exists when the constructor asks for path(), and it goes after
  // the other members.
  test_support::TempFolder dir_{"velmora-sway-ipc"};
  std::string reply_;
  int listening_ = -1;
  std::thread thread_;
  bool request_ok_ = false;
};

// The length field counts the payload only: a payload of 3 bytes gives 6 + 4 + 4 + 3 = 17 bytes
// with 3 in that field. UINT32_MAX as `length_said` stands for the true size; another value lets a
// row state a wrong one.
std::string reply(const std::string& payload, std::uint32_t type = 4, std::uint32_t length_said = UINT32_MAX,
                  const std::string& magic = "i3-ipc") {
  const std::uint32_t fields[2] = {length_said == UINT32_MAX ? static_cast<std::uint32_t>(payload.size()) : length_said, type};
  std::string out = magic;
  out.append(reinterpret_cast<const char*>(fields), sizeof(fields));
  return out + payload;
}

TEST(SwayTree, ReadFromTheSocketWhenItAnswersLikeSway) {
  const std::string json = tree(native(4, 4242, true));
  struct Case {
    const char* what;
    std::string reply;
    std::optional<std::string> tree;
  };
  // Where the reply promises 10 bytes more than it has, the server keeps the connection open, so
  // the row can end only if the client gives up by itself. The row over the limit sends a header
  // alone, and half a header is 7 of the 14 bytes.
  const Case cases[] = {
      {"a tree", reply(json), json},
      {"a tree with more behind it", reply(json) + "trailing bytes", json},
      {"another magic", reply(json, 4, UINT32_MAX, "i3-ipx"), std::nullopt},
      {"another message type", reply(json, 1), std::nullopt},
      {"a length over the limit", reply("", 4, static_cast<std::uint32_t>(kMaxSwayTree) + 1), std::nullopt},
      {"fewer bytes than it said", reply(json, 4, static_cast<std::uint32_t>(json.size()) + 10), std::nullopt},
      {"half a header", std::string("i3-ipc\1\0"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSway sway(c.reply);
    EXPECT_EQ(sway_tree(sway.path()), c.tree);
    EXPECT_TRUE(sway.request_ok());
  }
  test_support::TempFolder empty{"velmora-sway-ipc"};
  EXPECT_EQ(sway_tree(empty.path() / "no-socket"), std::nullopt);
}

}  // namespace
}  // namespace velmora::devices
