#pragma once
// The logging facade: one line per message, to standard output and to the log file.
// Line layout: [YYYY-MM-DD][HH:MM:SS][target][LEVEL] message   (UTC)
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace velmora::log {

enum class Level { debug, info, warn, error };

struct Options {
  Level level = Level::info;
  std::filesystem::path file;          // empty: standard output only
  std::uintmax_t file_limit = 40000;   // bytes; past this the file is started afresh
};

// Sets up the two targets; until it runs, lines go to standard output only.
void init(const Options& options);
void flush();

void write(Level level, std::string_view target, std::string_view message);
bool enabled(Level level);

// `text` with its control characters written out (\n, \r, \t, \u001b, \u0085, ...), so no
// outside text can end a line early or start a forged one. Line and paragraph separators
// (U+2028, U+2029) count as control characters here; everything else stays as it is.
std::string escape_controls(std::string_view text);

// The same layout as written, for one moment; exposed so tests can check it. The target and
// the message are passed through escape_controls.
std::string format_line(std::int64_t unix_ms, std::string_view target, Level level, std::string_view message);

// Collects the lines written while it lives, as "[target][LEVEL] message\n" (for tests).
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::string text() const;
  void add(std::string_view line);

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::info)) write(Level::info, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::warn)) write(Level::warn, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::error)) write(Level::error, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::debug)) write(Level::debug, target, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace velmora::log
