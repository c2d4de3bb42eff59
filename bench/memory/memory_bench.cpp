// Memory of the running program and of its web engine's processes, for the speech models
// "small" and "base": idle after start, with the settings window open, after it was closed,
// and after a run of dictations (the hotkey held with XTest, speech from the virtual
// microphone). The models are generated with the real shapes at the catalogue's sizes, so
// their weights take the real room. Each figure is read from /proc/PID/smaps_rollup some
// seconds after the moment, once the program is idle again (the web engine gives freed
// memory back some ten seconds after the last of its windows was hidden), in MB (10^6
// bytes). RSS counts every page a process maps; PSS divides a page shared by several
// processes among them, the other programs on the machine that map the same libraries
// included, so it moves with what else runs; anon is the processes' own memory (heaps, the
// model), the same whatever else runs.
//
//   scripts/headless build/bench/memory_bench [--models small,base] [--dictations 20] [--settle 15]
//                                             [--models-dir DIR]   (default: build/bench/models)
//                                             [--program PATH]     (default: build/velmora)
// Prints figures; it passes or fails nothing.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/model/catalogue.hpp"
#include "core/model/testing/test_models.hpp"
#include "tests/e2e/harness.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace velmora;

namespace {

// The same sentence as the release bench, so that the two share their model files.
const std::string kSentence = "Testing one two three.";
const std::string kDictated = "release\u2192text";  // the end of the program's per-dictation line

struct Usage {
  long pss_kb = 0;
  long rss_kb = 0;
  long anon_kb = 0;  // anonymous pages: the processes' own, whatever else maps their libraries
  Usage& operator+=(const Usage& o) {
    pss_kb += o.pss_kb;
    rss_kb += o.rss_kb;
    anon_kb += o.anon_kb;
    return *this;
  }
};

Usage usage_of(int pid) {
  Usage u;
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Rss:", 0) == 0) u.rss_kb = std::atol(line.c_str() + 4);
    if (line.rfind("Pss:", 0) == 0) u.pss_kb = std::atol(line.c_str() + 4);
    if (line.rfind("Anonymous:", 0) == 0) u.anon_kb = std::atol(line.c_str() + 10);
  }
  return u;
}

std::string name_of(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

struct Sample {
  std::string moment;
  Usage program;
  Usage helpers;
  std::vector<std::pair<std::string, Usage>> each;  // the helper processes, by name
};

Sample sample(const std::string& moment, int program) {
  Sample s;
  s.moment = moment;
  s.program = usage_of(program);
  for (int pid : e2e::descendants(program)) {
    const Usage u = usage_of(pid);
    s.helpers += u;
    s.each.emplace_back(name_of(pid), u);
  }
  std::sort(s.each.begin(), s.each.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return s;
}

double mb(long kib) { return static_cast<double>(kib) * 1024.0 / 1e6; }

void print_sample(const std::string& model, const Sample& s) {
  Usage total = s.program;
  total += s.helpers;
  std::printf("%-6s %-26s %8.0f %8.0f %8.0f %8.0f %8.0f %8.0f %8.0f   ", model.c_str(), s.moment.c_str(),
              mb(s.program.pss_kb), mb(s.program.rss_kb), mb(s.helpers.pss_kb), mb(s.helpers.rss_kb), mb(total.pss_kb),
              mb(total.rss_kb), mb(total.anon_kb));
  for (const auto& [name, u] : s.each) std::printf(" %s %.0f/%.0f", name.c_str(), mb(u.pss_kb), mb(u.rss_kb));
  std::printf("\n");
  std::fflush(stdout);
}

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, ',');)
    if (!part.empty()) parts.push_back(part);
  return parts;
}

// The model file, made once and kept between runs (the small one is 488 MB).
fs::path ensure_model(const model::ModelEntry& entry, const fs::path& models_dir) {
  const fs::path file = model::model_path(entry, models_dir);
  if (model::model_installed(entry, models_dir)) return file;
  fs::create_directories(models_dir);
  const auto shape = entry.id == "base" ? testing::base_model_shape() : testing::small_model_shape();
  if (auto written = testing::write_sentence_model(file, kSentence, entry.size, shape); !written) {
    std::fprintf(stderr, "memory_bench: %s\n", written.error().c_str());
    std::exit(1);
  }
  return file;
}

bool visible(const std::string& title) {
  auto w = e2e::find_window(title);
  return w && w->viewable;
}

// One run of the program with one model; false when a step did not happen.
bool measure(const std::string& program, const model::ModelEntry& entry, const fs::path& model_file, int dictations,
             std::chrono::seconds settle, std::vector<Sample>& samples) {
  if (!e2e::wait_for_no_instance()) {
    std::fprintf(stderr, "memory_bench: another instance holds the bus name\n");
    return false;
  }
  test_support::TempFolder home{"velmora-e2e"};
  const fs::path data = home.path() / "data" / "dev.brannock.mirel";
  fs::create_directories(data / "models");
  fs::create_symlink(model_file, model::model_path(entry, data / "models"));
  std::ofstream(data / "settings.json") << R"({"settings":{"onboarded":true,"model":")" << entry.id
                                        << R"(","correct":false,"language":"en"}})";

  e2e::Child target({VELMORA_BINARY_DIR "/tests/e2e/text_target"}, {});
  if (!e2e::wait_until([&] { return target.output().find("READY") != std::string::npos; }, 10s)) {
    std::fprintf(stderr, "memory_bench: the text field did not come up\n");
    return false;
  }
  e2e::Child app({program}, e2e::program_env(home.path(), {}));
  if (!e2e::wait_until([] { return e2e::tray_menu_up(); }, 60s)) {
    std::fprintf(stderr, "memory_bench: the program did not come up\n%s\n", app.output().c_str());
    return false;
  }
  const int pid = app.pid();  // the program starts itself anew in the same process
  // The preload has read the weights once the program holds at least the file's size.
  if (!e2e::wait_until([&] { return usage_of(pid).rss_kb * 1024 >= static_cast<long>(entry.size); }, 120s)) {
    std::fprintf(stderr, "memory_bench: the model did not load\n%s\n", app.output().c_str());
    return false;
  }
  std::this_thread::sleep_for(settle);
  samples.push_back(sample("idle after start", pid));

  if (!e2e::click_tray_item("Settings\u2026") || !e2e::wait_until([] { return visible("Velmora"); }, 20s)) {
    std::fprintf(stderr, "memory_bench: the settings did not open\n");
    return false;
  }
  std::this_thread::sleep_for(3s);  // drawn, and looked at for a moment
  samples.push_back(sample("settings open", pid));
  if (!e2e::close_window("Velmora") || !e2e::wait_until([] { return !visible("Velmora"); }, 10s)) {
    std::fprintf(stderr, "memory_bench: the settings did not close\n");
    return false;
  }
  std::this_thread::sleep_for(settle);
  samples.push_back(sample("settings opened and closed", pid));

  for (int i = 1; i <= dictations; ++i) {
    std::this_thread::sleep_for(400ms);
    e2e::press_keys({"Control_L", "Alt_L", "space"}, 1500ms);
    if (!e2e::wait_until([&] { return e2e::occurrences(app.output(), kDictated) >= std::size_t(i); }, 120s)) {
      std::fprintf(stderr, "memory_bench: dictation %d gave no text\n%s\n", i, app.output().c_str());
      return false;
    }
    // The bar hides 1.4 s after the text is in; the next press waits for that.
    e2e::wait_until([] { return !visible("Velmora overlay"); }, 10s);
  }
  std::this_thread::sleep_for(settle);
  samples.push_back(sample("after " + std::to_string(dictations) + " dictations", pid));

  e2e::click_tray_item("Quit Velmora");
  app.wait(20s);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> models{"small", "base"};
  int dictations = 20;
  int settle = 15;
  fs::path models_dir = VELMORA_BINARY_DIR "/bench/models";
  std::string program = VELMORA_BINARY_DIR "/velmora";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--models") models = split(argv[i + 1]);
    else if (flag == "--dictations") dictations = std::atoi(argv[i + 1]);
    else if (flag == "--settle") settle = std::atoi(argv[i + 1]);
    else if (flag == "--models-dir") models_dir = argv[i + 1];
    else if (flag == "--program") program = argv[i + 1];
    else {
      std::fprintf(stderr, "memory_bench: unknown option %s\n", flag.c_str());
      return 2;
    }
  }

  std::printf("MB; prog = the program's own process, web = its web engine's processes (each: PSS/RSS)\n");
  std::printf("%-6s %-26s %8s %8s %8s %8s %8s %8s %8s\n", "model", "moment", "prog PSS", "prog RSS", "web PSS",
              "web RSS", "all PSS", "all RSS", "all anon");
  for (const auto& id : models) {
    const auto* entry = model::model_entry(id);
    if (!entry) {
      std::fprintf(stderr, "memory_bench: unknown model %s\n", id.c_str());
      return 2;
    }
    const auto file = ensure_model(*entry, models_dir);
    std::vector<Sample> samples;
    const bool done = measure(program, *entry, file, dictations, std::chrono::seconds(settle), samples);
    for (const auto& s : samples) print_sample(id, s);
    if (!done) return 1;
  }
  return 0;
}
