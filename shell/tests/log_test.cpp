/*
 * Tests the log's line format, its escaping of control characters and its size limit. The first
 * two tests call the formatting functions directly with fixed times, so their results are exact.
 * The last one sends lines through the global logger into a real file, flushes it and reads it
 * back, then resets the logger before deleting the folder.
 */
#include "shell/log.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace velmora::log {
namespace {

// Returns the whole file, or an empty string when it cannot be opened.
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
  // An empty message still leaves the space after the level. Time 0 is the Unix epoch, which also
  // shows that UTC and not local time is used.
  EXPECT_EQ(format_line(0, "mirel_lib", Level::info, ""), "[1970-01-01][00:00:00][mirel_lib][INFO] ");
}

// Text from outside (a hotkey text, a file name, an error of a server) can hold any byte.
TEST(Log, ControlCharactersAreWrittenOut) {
  using namespace std::string_literals;
  struct Case {
    std::string message;
    std::string written;
  };
  // The s suffix keeps what follows the zero byte; a plain literal would end there. A backslash
  // already in a text stays single, and \xe2\x80, the unfinished start of a separator such as
  // U+2028, passes unchanged.
  const Case cases[] = {
      {"hotkey ctrl+alt+\0 refused"s, "hotkey ctrl+alt+\\u0000 refused"},
      {"a\nb\r\nc\td", "a\\nb\\r\\nc\\td"},
      {"x\n[2024-02-29][23:59:59][mirel_lib][ERROR] forged", "x\\n[2024-02-29][23:59:59][mirel_lib][ERROR] forged"},
      {"\x1b[31mred\x1b[0m \x7f \x01\x1f", "\\u001b[31mred\\u001b[0m \\u007f \\u0001\\u001f"},
      // C1 controls (NEL among them) and the Unicode line and paragraph separators.
      {"a\u0085b\u009fc\u2028d\u2029e", "a\\u0085b\\u009fc\\u2028d\\u2029e"},
      // Everything else stays: letters, marks, symbols, other characters near those above,
      // and bytes that are no UTF-8.
      {"Caf\u00e9 \u2713 \u00a0 \u00a9 \u2027 \u202f \\n", "Caf\u00e9 \u2713 \u00a0 \u00a9 \u2027 \u202f \\n"},
      {"\xc2 \xe2\x80 \xff", "\xc2 \xe2\x80 \xff"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_controls(c.message), c.written) << c.message;
    EXPECT_EQ(format_line(0, "mirel_lib", Level::info, c.message), "[1970-01-01][00:00:00][mirel_lib][INFO] " + c.written);
  }
  // The target is escaped as well, so it cannot break the line either.
  EXPECT_EQ(format_line(0, "mirel\nlib", Level::info, "m"), "[1970-01-01][00:00:00][mirel\\nlib][INFO] m");
}

TEST(Log, FileStartsAfreshOncePastTheLimit) {
  // The process id keeps test runs at the same time apart; a folder left by an earlier run with
  // the same id is removed first.
  const auto dir = std::filesystem::temp_directory_path() / ("velmora-log-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  const auto file = dir / "logs" / "Velmora.log";
  init(Options{Level::info, file, 1000});
  // A line takes 90 bytes: 40 up to the message, 49 of message and the newline. Forty of them make
  // 3600 bytes, so the limit of 1000 is passed several times.
  for (int i = 0; i < 40; ++i) info("mirel_lib", "line {:03} {}", i, std::string(40, 'x'));
  warn("mirel_lib", "the last line");
  // The length of 13 is given because the text contains a zero byte, at which a plain literal
  // would stop.
  warn("mirel_lib", "{}", std::string("one\0line\nonly", 13));
  debug("mirel_lib", "not written at level info");
  flush();
  const std::string content = read(file);
  // The 120 bytes leave room for one more line of 90 bytes past the limit.
  EXPECT_LE(content.size(), 1000u + 120u);
  EXPECT_EQ(content.find("line 000"), std::string::npos);
  EXPECT_NE(content.find("[mirel_lib][WARN] the last line\n"), std::string::npos);
  EXPECT_EQ(content.find("not written"), std::string::npos);
  EXPECT_NE(content.find("[mirel_lib][WARN] one\\u0000line\\nonly\n"), std::string::npos);
  EXPECT_EQ(content.find('\0'), std::string::npos);
  // The logger is shared by the process, so it is set back to default options before its folder is
  // removed.
  init(Options{});
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velmora::log
