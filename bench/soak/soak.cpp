// Many dictations in a row in the running program: the hotkey held with XTest, speech from the
// virtual microphone, the fixed-sentence model, and correction against a local provider for
// every other one (switched from the tray). After each dictation it samples the program's
// resident memory, open file descriptors, threads, helper processes and log file, and prints
// how the last compares with the first. Prints figures; it passes or fails nothing.
//   scripts/headless build/bench/soak_bench [dictations] [log bytes]   (default 200, 0)
// With log bytes, the run starts with a log file of about that size left by earlier runs, so
// a short run also crosses the log file's limit.
// VELMORA_SOAK_WRAPPER puts a command in front of the program, e.g. "heaptrack -o /tmp/soak";
// the figures are then those of the program below the wrapper.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/http/tests/test_server.hpp"
#include "tests/e2e/harness.hpp"

namespace {

using namespace std::chrono_literals;
using namespace velmora::e2e;

const std::string kSpoken = "hello from the test model";
const std::string kCorrected = "Hello from the test model.";
const std::string kInserted = "event overlay: {\"state\":\"inserted\"";
const std::string kHidden = "event overlay: {\"state\":\"hidden\"}";

struct Sample {
  int dictation = 0;
  long rss_kb = 0;
  long threads = 0;
  long fds = 0;
  std::size_t helpers = 0;       // processes below the program
  std::uintmax_t log_bytes = 0;
};

long status_field(int pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name + ":", 0) == 0) return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
  }
  return -1;
}

long open_fds(int pid) {
  long n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

// Threads of `pid` by name, so a run can show which kind of thread it gained or lost.
std::map<std::string, int> thread_names(int pid) {
  std::map<std::string, int> names;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::ifstream in(it->path() / "comm");
    std::string name;
    std::getline(in, name);
    ++names[name];
  }
  return names;
}

// The program itself: the child, or below a wrapper the process running the program's binary.
int program_pid(int child, const std::string& binary) {
  std::error_code ec;
  const auto wanted = std::filesystem::canonical(binary, ec);
  if (std::filesystem::canonical("/proc/" + std::to_string(child) + "/exe", ec) == wanted) return child;
  for (int pid : descendants(child)) {
    if (std::filesystem::canonical("/proc/" + std::to_string(pid) + "/exe", ec) == wanted) return pid;
  }
  return -1;
}

// The wrapper's words, its command looked up on PATH as a shell would.
std::vector<std::string> wrapper_words(const char* text) {
  std::vector<std::string> words;
  std::istringstream in(text ? text : "");
  for (std::string word; in >> word;) words.push_back(word);
  if (words.empty() || words[0].find('/') != std::string::npos) return words;
  std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
  for (std::string dir; std::getline(path, dir, ':');) {
    const auto candidate = std::filesystem::path(dir) / words[0];
    if (::access(candidate.c_str(), X_OK) == 0) {
      words[0] = candidate;
      break;
    }
  }
  return words;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

void print(const Sample& s) {
  std::printf("%9d %9ld %7ld %5ld %7zu %9ju\n", s.dictation, s.rss_kb, s.threads, s.fds, s.helpers, s.log_bytes);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 200;
  const long log_start = argc > 2 ? std::atol(argv[2]) : 0;
  if (count < 2) {
    std::fprintf(stderr, "usage: soak_bench [dictations >= 2] [log bytes]\n");
    return 2;
  }
  if (!wait_for_no_instance()) {
    std::fprintf(stderr, "soak: another instance holds the bus name\n");
    return 1;
  }

  velmora::test_support::TempFolder home{"velmora-e2e"};
  const auto data_dir = home.path() / "data" / "dev.brannock.mirel";
  const auto log_file = data_dir / "logs" / "Velmora.log";
  std::filesystem::create_directories(data_dir);
  auto [rc, out] = run_shell(std::string(VELMORA_BINARY_DIR "/tests/e2e/make_test_model ") +
                             (data_dir / "models").string() + " base '" + kSpoken + "'");
  if (rc != 0) {
    std::fprintf(stderr, "soak: make_test_model: %s\n", out.c_str());
    return 1;
  }

  if (log_start > 0) {
    std::filesystem::create_directories(log_file.parent_path());
    std::ofstream log(log_file, std::ios::binary);
    const std::string line = "[2026-01-01][00:00:00][mirel_lib::dictation][INFO] a line from an earlier run\n";
    for (long written = 0; written + long(line.size()) <= log_start; written += long(line.size())) log << line;
  }

  velmora::http::testing::TestServer provider;
  provider.always(velmora::http::testing::Reply::json(velmora::http::testing::openai_answer(kCorrected)));
  nlohmann::json settings{{"onboarded", true}, {"model", "base"}, {"language", "en"}, {"correct", true},
                          {"provider", "custom"}, {"aiModel", "test-model"}, {"aiAddress", provider.base() + "/v1"}};
  std::ofstream(data_dir / "settings.json") << nlohmann::json{{"settings", settings}}.dump();

  Child target({VELMORA_BINARY_DIR "/tests/e2e/text_target"}, {});
  if (!wait_until([&] { return target.output().find("READY") != std::string::npos; }, 10s)) {
    std::fprintf(stderr, "soak: the text field did not come up\n");
    return 1;
  }
  const std::string binary = VELMORA_BINARY_DIR "/velmora";
  auto command = wrapper_words(std::getenv("VELMORA_SOAK_WRAPPER"));
  command.push_back(binary);
  Child app(command,
            {{"XDG_DATA_HOME", (home.path() / "data").string()},
             {"XDG_CONFIG_HOME", (home.path() / "config").string()},
             {"LANG", "C.UTF-8"},
             {"VELMORA_WEBVIEW_CONSOLE", "1"}});
  const bool wrapped = command.size() > 1;  // a profiler makes everything slower
  if (!wait_until([] { return tray_menu_up(); }, wrapped ? 180s : 30s)) {
    std::fprintf(stderr, "soak: the program did not come up:\n%s\n", app.output().c_str());
    return 1;
  }
  const int program = program_pid(app.pid(), binary);
  if (program < 0) {
    std::fprintf(stderr, "soak: no process runs %s\n", binary.c_str());
    return 1;
  }
  std::this_thread::sleep_for(wrapped ? 10s : 1500ms);  // the pages load and listen

  std::vector<Sample> samples;
  std::uintmax_t log_largest = 0;
  int log_restarts = 0;
  int missed = 0, corrected = 0, toggle_failures = 0;
  std::map<std::string, int> first_threads, last_threads;
  const auto started = std::chrono::steady_clock::now();
  std::printf("dictation   rss_kib threads   fds helpers log_bytes\n");

  for (int i = 1; i <= count; ++i) {
    // Odd dictations are corrected, even ones are not: the tray switches it before each one.
    if (i > 1 && !click_tray_item("Correct the text")) ++toggle_failures;
    std::this_thread::sleep_for(400ms);
    press_keys({"Control_L", "Alt_L", "space"}, 1500ms);
    const bool inserted = wait_until([&] { return count_of(app.output(), kInserted) >= std::size_t(i) - missed; }, 60s);
    if (!inserted) {
      ++missed;
      std::fprintf(stderr, "soak: dictation %d was not inserted\n", i);
      continue;
    }
    // The bar hides 1.4 s after the text is in; the next press waits for that.
    wait_until([&] { return count_of(app.output(), kHidden) >= std::size_t(i) - missed; }, 10s);
    std::this_thread::sleep_for(300ms);

    const std::string output = app.output();
    const auto last = output.rfind(kInserted);
    if (output.find("\"corrected\":true", last) < output.find('\n', last)) ++corrected;

    Sample s;
    s.dictation = i;
    s.rss_kb = status_field(program, "VmRSS");
    s.threads = status_field(program, "Threads");
    s.fds = open_fds(program);
    s.helpers = descendants(program).size();
    last_threads = thread_names(program);
    if (samples.empty()) first_threads = last_threads;
    std::error_code ec;
    s.log_bytes = std::filesystem::file_size(log_file, ec);
    if (!samples.empty() && s.log_bytes < samples.back().log_bytes) ++log_restarts;
    log_largest = std::max(log_largest, s.log_bytes);
    samples.push_back(s);
    if (i <= 2 || i % 10 == 0 || i == count) print(s);
    else if (samples.size() >= 2 && s.log_bytes < samples[samples.size() - 2].log_bytes) print(s);  // log started afresh
  }
  const double minutes = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() / 60;

  ::kill(program, SIGTERM);
  const auto exit_code = app.wait(wrapped ? 300s : 15s);  // a wrapper may still write its data

  if (samples.size() < 2) {
    std::fprintf(stderr, "soak: too few dictations went through\n");
    return 1;
  }
  const Sample& first = samples.front();
  const Sample& final = samples.back();
  long rss_peak = 0;
  for (const auto& s : samples) rss_peak = std::max(rss_peak, s.rss_kb);
  std::printf("\n%d dictations in %.1f min: %d inserted (%d corrected by the provider, %zu provider requests), "
              "%d missed, %d tray switches failed\n",
              count, minutes, count - missed, corrected, provider.requests().size(), missed, toggle_failures);
  std::printf("resident memory: %ld KiB after the first, %ld KiB after the last (%+ld KiB, %+.1f%%), peak %ld KiB\n",
              first.rss_kb, final.rss_kb, final.rss_kb - first.rss_kb,
              100.0 * double(final.rss_kb - first.rss_kb) / double(first.rss_kb), rss_peak);
  std::printf("threads: %ld -> %ld; open fds: %ld -> %ld; helper processes: %zu -> %zu\n", first.threads,
              final.threads, first.fds, final.fds, first.helpers, final.helpers);
  std::map<std::string, int> thread_change;
  for (const auto& [name, n] : last_threads) thread_change[name] += n;
  for (const auto& [name, n] : first_threads) thread_change[name] -= n;
  for (const auto& [name, n] : thread_change) {
    if (n != 0) std::printf("  threads named \"%s\": %+d\n", name.c_str(), n);
  }
  std::map<std::string, int> methods;
  for (const auto& request : provider.requests()) ++methods[request.method];
  std::printf("provider requests by method:");
  for (const auto& [method, n] : methods) std::printf(" %s %d", method.c_str(), n);
  std::printf("\n");
  std::printf("log file: largest %ju bytes (rule: started afresh past 40000), started afresh %d times, %ju bytes at the end\n",
              log_largest, log_restarts, final.log_bytes);
  // The program's own per-dictation timings, averaged.
  std::ifstream timings(data_dir / "logs" / "timings.csv");
  std::string row;
  std::getline(timings, row);
  double sums[5] = {};
  int rows = 0;
  while (std::getline(timings, row)) {
    std::istringstream fields(row);
    std::string field;
    std::getline(fields, field, ',');  // unix_time
    std::getline(fields, field, ',');  // model
    for (double& sum : sums) {
      std::getline(fields, field, ',');
      sum += std::atof(field.c_str());
    }
    ++rows;
  }
  if (rows > 0)
    std::printf("timings.csv means over %d rows (ms): audio %.0f, transcribe %.0f, correct %.0f, insert %.0f, "
                "release to text %.0f\n",
                rows, sums[0] / rows, sums[1] / rows, sums[2] / rows, sums[3] / rows, sums[4] / rows);
  std::printf("program exit code on SIGTERM: %s\n", exit_code ? std::to_string(*exit_code).c_str() : "still running");
  return 0;
}
