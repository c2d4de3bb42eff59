#pragma once
// A command's answer as a test waits for it: "json <text>", "bytes <count>" or "reject <text>",
// the first one only, as the shell's own reply keeps it.
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "shell/bridge.hpp"

namespace velmora::shell::testing {

class WaitedReply final : public Reply {
 public:
  void resolve_json(std::string json_text) override { set("json " + json_text); }
  void resolve_bytes(std::vector<std::uint8_t> bytes) override { set("bytes " + std::to_string(bytes.size())); }
  void reject(std::string text) override { set("reject " + text); }
  // "no answer" when none came within `limit`.
  std::string wait(std::chrono::milliseconds limit) {
    return future_.wait_for(limit) == std::future_status::ready ? future_.get() : "no answer";
  }

 private:
  void set(std::string text) {
    std::call_once(once_, [&] { promise_.set_value(std::move(text)); });
  }
  std::once_flag once_;
  std::promise<std::string> promise_;
  std::future<std::string> future_ = promise_.get_future();
};

}  // namespace velmora::shell::testing
