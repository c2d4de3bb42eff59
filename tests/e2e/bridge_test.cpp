// The page bridge in a real web view: commands, answers, failures, raw bytes, events,
// the allow-list, and the content security policy refusing inline and evaluated script.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/e2e/harness.hpp"

namespace velmora::e2e {
namespace {

using namespace std::chrono_literals;

TEST(Bridge, PageCallsCommandsAndReceivesEventsUnderThePolicy) {
  test_support::TempFolder home{"velmora-e2e"};
  Child probe({VELMORA_BINARY_DIR "/tests/e2e/bridge_probe"},
              {{"XDG_DATA_HOME", (home.path() / "data").string()}, {"XDG_CONFIG_HOME", (home.path() / "config").string()}});
  ASSERT_EQ(probe.wait(60s), 0) << probe.output();
  const std::string out = probe.output();
  const auto at = out.find("REPORT ");
  ASSERT_NE(at, std::string::npos) << out;
  const auto report = nlohmann::json::parse(out.substr(at + 7, out.find('\n', at) - at - 7));

  EXPECT_EQ(report["label"], "main");
  EXPECT_EQ(report["inlineRan"], false) << "the inline script must be refused";
  EXPECT_EQ(report["eval"], "blocked");
  EXPECT_EQ(report["echo"], (nlohmann::json{{"text", "h\u00e9llo \"quoted\""}}));
  EXPECT_EQ(report["fail"], "ERR it failed");
  EXPECT_EQ(report["bytes"], (nlohmann::json{1, 2, 250}));
  // A screenshot-sized answer arrives whole.
  EXPECT_EQ(report["big"]["length"], 4 * 1024 * 1024) << report["big"].dump();
  EXPECT_EQ(report["big"]["first"], 66);
  EXPECT_EQ(report["big"]["last"], 77);
  EXPECT_EQ(report["unknown"], "ERR Command no_such_command not found");
  EXPECT_TRUE(report["listen"].is_number()) << report.dump();
  EXPECT_EQ(report["refused"], "ERR Command plugin:fs|read_text_file not allowed by ACL");
  // A name with a NUL in it is refused (the text is cut at the NUL on its way to the page).
  EXPECT_EQ(report["odd"].get<std::string>().rfind("ERR Command plugin:event|listen", 0), 0u) << report.dump();
  EXPECT_EQ(report["stayed"], "velmora://localhost/probe.html");
  EXPECT_EQ(report["event"]["name"], "ping");
  EXPECT_EQ(report["event"]["payload"], (nlohmann::json{{"n", 1}, {"text", "</script>\u2028"}}));
}

}  // namespace
}  // namespace velmora::e2e
