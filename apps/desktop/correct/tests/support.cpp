#include "apps/desktop/correct/tests/support.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace velmora::app::correct::testing {

AiContext own_context(const std::string& host_alias, int port) {
  static std::atomic<int> counter{0};
  AiContext context;
  context.key_service = "dev.brannock.mirel.ai.test." + std::to_string(::getpid()) + "." + std::to_string(++counter);
  if (!host_alias.empty())
    context.http.resolve.push_back(host_alias + ":" + std::to_string(port) + ":127.0.0.1");
  return context;
}

void foreign_store(const AiContext& context, const std::string& provider, const std::string& secret) {
  const std::string command =
      "secret-tool store --label=foreign service '" + context.key_service + "' username '" + provider + "'";
  FILE* pipe = ::popen(command.c_str(), "w");
  ASSERT_NE(pipe, nullptr);
  std::fwrite(secret.data(), 1, secret.size(), pipe);
  ASSERT_EQ(::pclose(pipe), 0);
}

LogCapture::LogCapture() : stream_(std::make_shared<std::ostringstream>()) {
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(*stream_);
  sink->set_pattern("[%n] [%l] %v");
  spdlog::drop("mirel_lib::correct");
  spdlog::register_logger(std::make_shared<spdlog::logger>("mirel_lib::correct", sink));
}

LogCapture::~LogCapture() { spdlog::drop("mirel_lib::correct"); }

std::string LogCapture::text() const { return stream_->str(); }

}  // namespace velmora::app::correct::testing
