// Against the real Secret Service of the test session (scripts/headless).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "shell/devices/credential_store.hpp"

namespace velmora::devices {
namespace {

// Own service name per process, so parallel test runs never see each other's entries.
std::string service() { return "dev.brannock.mirel.test." + std::to_string(::getpid()); }

// A failed read comes back as nullopt, the same as a missing entry, but EXPECT_TRUE has then
// already failed the test.
std::optional<std::string> read(const std::string& user) {
  auto result = read_secret(service(), user);
  EXPECT_TRUE(result.ok()) << result.error();
  return result.ok() ? *result : std::nullopt;
}

// Writes an entry the way another tool would.
void foreign_store(const std::string& user, const std::string& secret) {
  // Service and user stand inside single quotes on a shell command line, so neither may contain a
  // single quote. The secret goes through standard input and needs no quoting.
  const std::string command = "secret-tool store --label=foreign service '" + service() + "' username '" + user + "'";
  FILE* pipe = ::popen(command.c_str(), "w");
  ASSERT_NE(pipe, nullptr);
  std::fwrite(secret.data(), 1, secret.size(), pipe);
  // pclose ends the tool's input and then waits for it to exit, so the entry is stored before the
  // caller reads it back.
  ASSERT_EQ(::pclose(pipe), 0);
}

TEST(CredentialStore, SavesReadsReplacesAndRemoves) {
  EXPECT_EQ(read("openai"), std::nullopt);
  ASSERT_TRUE(write_secret(service(), "openai", "sk-first", "Velmora test").ok());
  EXPECT_EQ(read("openai"), "sk-first");
  // A second write to the same service and user replaces the value, and the bytes outside ASCII
  // must come back unchanged.
  ASSERT_TRUE(write_secret(service(), "openai", "sk-second \xE2\x82\xAC", "Velmora test").ok());
  EXPECT_EQ(read("openai"), "sk-second \xE2\x82\xAC");
  EXPECT_EQ(read("anthropic"), std::nullopt) << "entries are per user name";
  EXPECT_EQ(read_secret(service() + ".other", "openai").value_or(std::nullopt), std::nullopt) << "and per service";
  ASSERT_TRUE(delete_secret(service(), "openai").ok());
  EXPECT_EQ(read("openai"), std::nullopt);
  EXPECT_TRUE(delete_secret(service(), "openai").ok()) << "removing a missing entry is fine";
}

TEST(CredentialStore, SeesEntriesWrittenByOtherTools) {
  foreign_store("groq", "gsk-from-elsewhere");
  EXPECT_EQ(read("groq"), "gsk-from-elsewhere");
  foreign_store("empty", "");
  // An empty secret is still an entry, so it reads as an empty string and not as nullopt.
  EXPECT_EQ(read("empty"), std::string());
  ASSERT_TRUE(delete_secret(service(), "groq").ok());
  ASSERT_TRUE(delete_secret(service(), "empty").ok());
}

}  // namespace
}  // namespace velmora::devices
