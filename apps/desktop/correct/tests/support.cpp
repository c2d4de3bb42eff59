/*
 * Gives each test context its own credential-store name and an optional host alias, and plants
 * secrets through the secret-tool program instead of the app's own code.
 */
#include "apps/desktop/correct/tests/support.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace velmora::app::correct::testing {

AiContext own_context(const std::string& host_alias, int port) {
  static std::atomic<int> counter{0};
  AiContext context;
  // The counter separates contexts within one process, so one test does not find another's keys.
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
  // pclose waits for secret-tool to end, so the secret is stored before the test goes on.
  ASSERT_EQ(::pclose(pipe), 0);
}



}  // namespace velmora::app::correct::testing
