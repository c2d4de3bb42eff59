#include "shell/log.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace velmora::log {
namespace {

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Log, LineLayoutIsBracketedUtcDateTimeTargetLevel) {
  // 2024-02-29 23:59:58.750 UTC
  EXPECT_EQ(format_line(1709251198750, "mirel_lib::dictation", Level::warn, "microphone: gone"),
            "[2024-02-29][23:59:58][mirel_lib::dictation][WARN] microphone: gone");
  EXPECT_EQ(format_line(0, "mirel_lib", Level::info, ""), "[1970-01-01][00:00:00][mirel_lib][INFO] ");
}

TEST(Log, FileStartsAfreshOncePastTheLimit) {
  const auto dir = std::filesystem::temp_directory_path() / ("velmora-log-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  const auto file = dir / "logs" / "Velmora.log";
  init(Options{Level::info, file, 1000});
  for (int i = 0; i < 40; ++i) info("mirel_lib", "line {:03} {}", i, std::string(40, 'x'));
  warn("mirel_lib", "the last line");
  debug("mirel_lib", "not written at level info");
  flush();
  const std::string content = read(file);
  EXPECT_LE(content.size(), 1000u + 120u);
  EXPECT_EQ(content.find("line 000"), std::string::npos);
  EXPECT_NE(content.find("[mirel_lib][WARN] the last line\n"), std::string::npos);
  EXPECT_EQ(content.find("not written"), std::string::npos);
  init(Options{});
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velmora::log
