/*
 * Formats each message as one UTC line and sends it to standard output and, once init has named a
 * file, to a size-limited log file. write builds the line, feeds a living Capture and then logs
 * through spdlog, which here only passes finished lines to the sinks. Everything shares one
 * Facade, whose mutex guards the logger and the capture pointer. The level is tested by enabled
 * and not by write, so a direct call to write logs at any level.
 */
#include "shell/log.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "shell/private_files.hpp"

namespace velmora::log {
namespace {

// Appends to one file; once the file has grown past the limit it is started afresh.
class LimitedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  LimitedFileSink(std::filesystem::path path, std::uintmax_t limit) : path_(std::move(path)), limit_(limit) {
    (void)shell::make_private_folder(path_.parent_path());
    (void)shell::make_private_file(path_);
    // If the file cannot be opened, sink_it_ drops its lines and standard output still gets them.
    out_.open(path_, std::ios::app | std::ios::binary);
  }

 protected:
  // Runs with base_sink's mutex held, so out_ needs no lock of its own. It writes the raw payload
  // and leaves the sink's formatter out.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (!out_.is_open()) return;
    // Tested before writing, so a file can pass the limit by one line: with a limit of 40000, a
    // file at 39990 bytes takes a 100-byte line and reaches 40091, and the next message empties it
    // first.
    if (static_cast<std::uintmax_t>(out_.tellp()) > limit_) {
      out_.close();
      out_.open(path_, std::ios::trunc | std::ios::binary);
    }
    out_.write(msg.payload.data(), static_cast<std::streamsize>(msg.payload.size()));
    out_.put('\n');
    out_.flush();
  }
  void flush_() override { out_.flush(); }

 private:
  std::filesystem::path path_;
  std::uintmax_t limit_;
  std::ofstream out_;
};

const char* level_name(Level level) {
  switch (level) {
    case Level::debug: return "DEBUG";
    case Level::info: return "INFO";
    case Level::warn: return "WARN";
    case Level::error: return "ERROR";
  }
  return "INFO";
}

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::debug: return spdlog::level::debug;
    case Level::info: return spdlog::level::info;
    case Level::warn: return spdlog::level::warn;
    case Level::error: return spdlog::level::err;
  }
  return spdlog::level::info;
}

struct Facade {
  std::mutex mutex;
  Capture* capture = nullptr;
  std::shared_ptr<spdlog::logger> logger;
  std::atomic<Level> level{Level::info};
};

Facade& facade() {
  // The static is set up once even when threads race for it, so the logger is never null, even
  // before init.
  static Facade* f = [] {
    auto* made = new Facade;  // lives to the end: threads may log during exit
    made->logger = std::make_shared<spdlog::logger>("velmora", std::make_shared<spdlog::sinks::stdout_sink_mt>());
    made->logger->set_pattern("%v");
    made->logger->set_level(spdlog::level::trace);
    return made;
  }();
  return *f;
}

}  // namespace

std::string escape_controls(std::string_view text) {
  auto needs_escape = [&](std::size_t i) -> std::size_t {  // length of the character to escape, or 0
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return 1;
    if (c == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return 2;  // U+0080 to U+009F
    }
    if (c == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
      const auto last = static_cast<unsigned char>(text[i + 2]);
      if (last == 0xa8 || last == 0xa9) return 3;  // U+2028, U+2029
    }
    return 0;
  };
  std::size_t i = 0;
  while (i < text.size() && needs_escape(i) == 0) ++i;
  if (i == text.size()) return std::string(text);  // the usual case: nothing to do

  std::string out(text.substr(0, i));
  while (i < text.size()) {
    const std::size_t length = needs_escape(i);
    if (length == 0) {
      out += text[i++];
      continue;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      // After C2 the second byte equals the code point, so C2 85 gives 0085. For E2 80 A8 the sum
      // is 0x2000 + 0x28 = 0x2028.
      unsigned code = c;
      if (length == 2) code = static_cast<unsigned char>(text[i + 1]);
      if (length == 3) code = 0x2000 + (static_cast<unsigned char>(text[i + 2]) - 0x80);
      out += fmt::format("\\u{:04x}", code);
    }
    i += length;
  }
  return out;
}

std::string format_line(std::int64_t unix_ms, std::string_view target, Level level, std::string_view message) {
  // Drops the milliseconds: 86400500 becomes 86400 seconds, printed as [1970-01-02][00:00:00].
  const std::time_t seconds = static_cast<std::time_t>(unix_ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", utc.tm_year + 1900, utc.tm_mon + 1,
                     utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, escape_controls(target), level_name(level),
                     escape_controls(message));
}

void init(const Options& options) {
  auto& f = facade();
  std::vector<spdlog::sink_ptr> sinks{std::make_shared<spdlog::sinks::stdout_sink_mt>()};
  if (!options.file.empty()) sinks.push_back(std::make_shared<LimitedFileSink>(options.file, options.file_limit));
  auto logger = std::make_shared<spdlog::logger>("velmora", sinks.begin(), sinks.end());
  // The line is already complete when it gets here, so the pattern adds nothing, and the trace
  // level keeps spdlog from filtering a second time.
  logger->set_pattern("%v");
  logger->set_level(spdlog::level::trace);
  logger->flush_on(spdlog::level::trace);
  // Only the swap needs the lock; a thread that has already copied the old logger finishes its
  // line there.
  std::lock_guard lock(f.mutex);
  f.logger = std::move(logger);
  f.level = options.level;
}

void flush() {
  auto& f = facade();
  std::lock_guard lock(f.mutex);
  f.logger->flush();
}

// Relies on Level being declared from least to most severe.
bool enabled(Level level) { return level >= facade().level; }

void write(Level level, std::string_view target, std::string_view message) {
  auto& f = facade();
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const auto line = format_line(now, target, level, message);
  std::shared_ptr<spdlog::logger> logger;
  {
    // The capture is fed under the lock that ~Capture also takes, so it cannot be destroyed during
    // add. The logger is only copied here, so slow output does not hold up other threads on this
    // mutex.
    std::lock_guard lock(f.mutex);
    logger = f.logger;
    if (f.capture)
      f.capture->add(fmt::format("[{}][{}] {}\n", escape_controls(target), level_name(level), escape_controls(message)));
  }
  // The line is passed as an argument because braces in it would otherwise be read as format
  // fields.
  logger->log(to_spdlog(level), "{}", line);
}

Capture::Capture() {
  auto& f = facade();
  std::lock_guard lock(f.mutex);
  f.capture = this;
}

Capture::~Capture() {
  auto& f = facade();
  std::lock_guard lock(f.mutex);
  // A newer Capture may have taken the place, and its pointer must survive the end of the older
  // one.
  if (f.capture == this) f.capture = nullptr;
}

std::string Capture::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

void Capture::add(std::string_view line) {
  std::lock_guard lock(mutex_);
  text_ += line;
}

}  // namespace velmora::log
