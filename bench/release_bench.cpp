// Release to text of the running program, under scripts/headless: the hotkey held with XTest
// for 5 s, 15 s, 60 s and 3 min while the virtual microphone plays speech, with a generated
// model that always gives one sentence (base shape at base's catalogue size, or small shape
// at small's). Per dictation it reads the program's own lines (release→text, transcribe, and
// the debug lines of the live pieces and the final pass), then runs one direct pass over the
// same length of the same speech (the tail, or the whole recording when there were no
// pieces) in this process, through the program's own transcription call. The program's main
// loop is watched by bench/loop_probe.c during every dictation, and the processor time of
// the desktop around the program (main loop, web views, X server) is read from /proc.
//
//   scripts/headless build/bench/release_bench [--model base|small] [--lengths 5,15,60,180] [--repeat 3]
//                                              [--models-dir DIR]   (default: build/bench/models)
//                                              [--program PATH]     (default: build/velmora)
//
// The probe also tells what the main thread did over each gap. Where it slept through the gap
// and the probe's own watcher thread woke just as late, the kernel woke neither thread on time
// (on a virtual machine: the host did not run its processors); that part of the gap is the
// machine's, and the rest is printed as the program's own.
//
// With VELMORA_LOOP_STACKS=FILE set, the probe also writes the main thread's stack to FILE
// every 4 ms of any gap longer than 20 ms (symbolise the offsets with addr2line). A signal is
// only taken on the way back to user space, so a gap spent in the kernel shows only its end.
//
// The direct passes run with the program's allocator set-up. GLIBC_TUNABLES=glibc.malloc.hugetlb=0
// keeps both this process and the program on small pages, to show what huge pages give.
//
// The ratio printed is release→text / (what was left of a live pass running at the release
// + the direct pass + 150 ms); 1.0 or less means the program adds nothing of its own.
// Two more direct passes run with one processor kept as busy as the desktop was beside the
// final pass (the spinner, the main loop, the X server), at the program's thread count and
// with one thread fewer: they tell the desktop's share of the final pass from the program's.
#include <dirent.h>
#include <unistd.h>
#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/desktop/dictation/live.hpp"
#include "apps/desktop/platform/allocator.hpp"
#include "core/audio/samples.hpp"
#include "core/model/catalogue.hpp"
#include "core/model/speech_model.hpp"
#include "core/model/testing/test_models.hpp"
#include "tests/e2e/harness.hpp"

// Last: Xlib defines Status as a macro.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace velmora;

namespace {

const std::string kSentence = "Testing one two three.";

std::int64_t monotonic_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

double stat_number(const std::vector<std::string>& fields, std::size_t n) {
  return n < fields.size() ? std::stod(fields[n]) : 0;
}

// utime + stime from a /proc stat file's fields, in ms; 0 when it is gone.
double cpu_ms(const std::vector<std::string>& fields) {
  return (stat_number(fields, 14) + stat_number(fields, 15)) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Minor page faults of a whole process so far (its fresh pages touched).
double minor_faults(int pid) { return stat_number(e2e::stat_fields("/proc/" + std::to_string(pid) + "/stat"), 10); }

std::vector<int> numbered_entries(const std::string& dir) {
  std::vector<int> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] >= '0' && e->d_name[0] <= '9') out.push_back(std::atoi(e->d_name));
    }
    closedir(d);
  }
  return out;
}

std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The processor time of what runs beside a transcription on this desktop: the program's
// main loop with its GL rasterizer threads (the web views' compositing), the web views'
// own processes, and the session's X server. The transcribing threads are not in it.
struct DesktopCpu {
  double ui = 0, web = 0, x = 0;
  double total() const { return ui + web + x; }
  DesktopCpu operator-(const DesktopCpu& o) const { return {ui - o.ui, web - o.web, x - o.x}; }
};

DesktopCpu desktop_cpu(int app) {
  DesktopCpu c;
  const std::string tasks = "/proc/" + std::to_string(app) + "/task/";
  for (int tid : numbered_entries(tasks)) {
    const std::string comm = first_line(tasks + std::to_string(tid) + "/comm");
    if (tid == app || comm.rfind("llvmpipe", 0) == 0) c.ui += cpu_ms(e2e::stat_fields(tasks + std::to_string(tid) + "/stat"));
  }
  const int session = getppid();
  for (int pid : numbered_entries("/proc")) {
    const auto fields = e2e::stat_fields("/proc/" + std::to_string(pid) + "/stat");
    const double ppid = stat_number(fields, 4);
    if (ppid == app) c.web += cpu_ms(fields);
    if (ppid == session && first_line("/proc/" + std::to_string(pid) + "/comm") == "Xvfb") c.x += cpu_ms(fields);
  }
  return c;
}

// The speech the session plays into the virtual microphone, as 16 kHz mono.
std::vector<float> session_speech() {
  const char* path = std::getenv("VELMORA_TEST_SPEECH");
  if (!path) return {};
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::uint32_t rate = 0;
  std::uint16_t channels = 1;
  std::vector<float> samples;
  for (std::size_t pos = 12; pos + 8 <= bytes.size();) {
    const std::string id = bytes.substr(pos, 4);
    std::uint32_t size = 0;
    std::memcpy(&size, bytes.data() + pos + 4, 4);
    const std::size_t body = pos + 8;
    if (id == "fmt " && body + 8 <= bytes.size()) {
      std::memcpy(&channels, bytes.data() + body + 2, 2);
      std::memcpy(&rate, bytes.data() + body + 4, 4);
    } else if (id == "data") {
      const std::size_t end = std::min<std::size_t>(bytes.size(), body + size);
      for (std::size_t i = body; i + 2 <= end; i += 2) {
        std::int16_t v = 0;
        std::memcpy(&v, bytes.data() + i, 2);
        samples.push_back(audio::sample_to_f32(v));
      }
    }
    pos = body + size + (size & 1);
  }
  if (rate == 0 || samples.empty()) return {};
  return audio::resample(audio::mix_to_mono(samples, channels), rate, 16000);
}

std::vector<float> looped(const std::vector<float>& clip, std::size_t n) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n && !clip.empty(); ++i) out[i] = clip[i % clip.size()];
  return out;
}

// One pass as the program makes it: its own transcription call (a new decoding state, its
// parameters and thread count, the same handling of the speech library's threads), timed
// around the call as the program times its final pass.
double direct_pass(const model::SpeechModel& m, const std::vector<float>& samples, const std::string& prompt) {
  const auto t0 = std::chrono::steady_clock::now();
  auto text = model::transcribe_samples(m, samples, std::string("en"), prompt);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  if (!text) std::fprintf(stderr, "release_bench: direct pass: %s\n", text.error().c_str());
  return ms;
}

// The same pass with one speech thread fewer than the program's rule gives, so that one
// processor is left to whatever else runs.
double direct_pass_threads(const model::SpeechModel& m, const std::vector<float>& samples, const std::string& prompt,
                           int threads) {
  const std::string language = "en";
  const std::string initial = model::prompt_tail(prompt);
  whisper_full_params params = model::decoding_params(language, initial);
  params.n_threads = threads;
  const auto t0 = std::chrono::steady_clock::now();
  whisper_state* state = whisper_init_state(m.context());
  if (!state || whisper_full_with_state(m.context(), state, params, samples.data(), static_cast<int>(samples.size())))
    std::fprintf(stderr, "release_bench: direct pass with %d threads failed\n", threads);
  if (state) whisper_free_state(state);
  model::end_decoding_threads();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Keeps one processor as busy as the desktop was beside the program's final pass: the
// overlay's spinner wakes the web view, the main loop and the X server once a frame, so the
// load comes as a burst of `share` of every 16.7 ms frame, asleep for the rest.
class DesktopLoad {
 public:
  explicit DesktopLoad(double share)
      : thread_([share](std::stop_token stop) {
          const auto frame = std::chrono::microseconds(16'667);
          const auto busy = std::chrono::duration_cast<std::chrono::microseconds>(frame * std::clamp(share, 0.0, 1.0));
          auto next = std::chrono::steady_clock::now();
          while (!stop.stop_requested()) {
            const auto until = next + busy;
            while (std::chrono::steady_clock::now() < until) {
            }
            next += frame;
            std::this_thread::sleep_until(next);
          }
        }) {}

 private:
  std::jthread thread_;
};

class Keys {
 public:
  Keys() : d_(XOpenDisplay(nullptr)) {}
  ~Keys() {
    if (d_) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }
  void hold() { send(true); }
  // Gives the moment the hotkey's key went up.
  std::int64_t release() { return send(false); }

 private:
  std::int64_t send(bool down) {
    std::vector<KeyCode> codes;
    for (const char* name : {"Control_L", "Alt_L", "space"}) codes.push_back(XKeysymToKeycode(d_, XStringToKeysym(name)));
    if (!down) std::reverse(codes.begin(), codes.end());
    std::int64_t first = 0;
    for (auto c : codes) {
      if (!first) first = monotonic_ms();
      XTestFakeKeyEvent(d_, c, down ? True : False, CurrentTime);
      XFlush(d_);
      std::this_thread::sleep_for(20ms);
    }
    XSync(d_, False);
    return first;
  }
  Display* d_;
};

// A gap the probe saw in the program's main loop, with what the main thread did over it
// (the rest of the probe's line) and how much of it was the machine's: the main thread
// neither ran nor waited for a processor, and the probe's watcher thread overslept as long.
struct LoopGap {
  long long end = 0;  // CLOCK_MONOTONIC ms, as in the probe's stack samples
  double ms = 0;
  double machine = 0;
  std::string accounts;
  double own() const { return ms - machine; }
};

struct Row {
  double seconds = 0;
  double release_to_text = 0, transcribe = 0, insert = 0;
  std::uint64_t pieces = 0;
  bool live_running = false;
  double live_left = 0;
  std::size_t final_samples = 0;
  bool tail = false;
  double final_pass = 0;
  double direct = 0;
  double desk_share = 0;     // the desktop's extra load beside the final pass, in processors
  double direct_desk = 0;    // the direct pass with that load beside it
  double direct_desk_7 = 0;  // the same with one speech thread fewer
  LoopGap loop_gap;        // the longest, from the press to the text
  double loop_gap_own = 0;  // the longest part of any gap in that time that the machine did not hold still for
  double gap_start = 0, gap_recording = 0, gap_finishing = 0;  // the first 1.5 s, then to the release, then after
  double idle_gap = 0;  // the same probe over the idle seconds before the dictation
  DesktopCpu beside_final, beside_direct;  // from the release to the text; over the direct pass
  double faults_final = 0, faults_direct = 0;  // the program's from the release to the text; this process's over the direct pass
  double ratio() const { return release_to_text / (live_left + direct + 150.0); }
  double ratio_desk() const { return release_to_text / (live_left + direct_desk + 150.0); }
};

std::optional<double> number_after(const std::string& text, const std::regex& re, int group = 1) {
  std::smatch m;
  if (!std::regex_search(text, m, re)) return std::nullopt;
  return std::stod(m[group].str());
}

// A number that follows `name` among the probe's accounts ("run 0.6 wait 0.1 ... late 21.4").
double account(const std::string& accounts, const std::string& name) {
  std::istringstream in(accounts);
  for (std::string key, value; in >> key >> value;)
    if (key == name) return std::stod(value);
  return 0;
}

// The gaps that lie within [from, to] (CLOCK_MONOTONIC ms).
std::vector<LoopGap> loop_gaps(const fs::path& probe, std::int64_t from, std::int64_t to) {
  std::ifstream in(probe);
  std::vector<LoopGap> out;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    LoopGap g;
    if (!(fields >> g.end >> g.ms)) continue;
    if (g.end - static_cast<long long>(g.ms) < from || g.end > to) continue;
    std::getline(fields >> std::ws, g.accounts);
    const double asleep = g.ms - account(g.accounts, "run") - account(g.accounts, "wait");
    g.machine = std::clamp(std::min(asleep, account(g.accounts, "late")), 0.0, g.ms);
    out.push_back(std::move(g));
  }
  return out;
}

// The longest of `gaps` that lies within [from, to].
LoopGap longest(const std::vector<LoopGap>& gaps, std::int64_t from = std::numeric_limits<std::int64_t>::min(),
                std::int64_t to = std::numeric_limits<std::int64_t>::max()) {
  LoopGap most;
  for (const auto& g : gaps)
    if (g.end - static_cast<long long>(g.ms) >= from && g.end <= to && g.ms > most.ms) most = g;
  return most;
}

// The longest part of any gap that was the program's own, not the machine's.
double longest_own(const std::vector<LoopGap>& gaps) {
  double most = 0;
  for (const auto& g : gaps) most = std::max(most, g.own());
  return most;
}

std::vector<int> parse_lengths(const std::string& text) {
  std::vector<int> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(std::stoi(item));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // The direct passes run in the same allocator set-up as the program's (which may start
  // this process anew).
  platform::set_up_allocator(argv);
  std::string model_id = "base";
  std::vector<int> lengths{5, 15, 60, 180};
  int repeat = 3;
  fs::path models_dir = VELMORA_BINARY_DIR "/bench/models";
  std::string program = VELMORA_BINARY_DIR "/velmora";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--model") model_id = argv[i + 1];
    else if (flag == "--lengths") lengths = parse_lengths(argv[i + 1]);
    else if (flag == "--repeat") repeat = std::stoi(argv[i + 1]);
    else if (flag == "--models-dir") models_dir = argv[i + 1];
    else if (flag == "--program") program = argv[i + 1];  // another build of the program
  }
  const auto* entry = model::model_entry(model_id);
  if (!entry || (model_id != "base" && model_id != "small")) {
    std::fprintf(stderr, "release_bench: --model is base or small\n");
    return 2;
  }
  const auto speech = session_speech();
  Keys keys;
  if (speech.empty() || !keys.ok()) {
    std::fprintf(stderr, "release_bench: run inside scripts/headless\n");
    return 2;
  }

  // The model file, made once and kept between runs (the small one is 488 MB).
  fs::create_directories(models_dir);
  const fs::path model_file = model::model_path(*entry, models_dir);
  if (!model::model_installed(*entry, models_dir)) {
    const auto shape = model_id == "base" ? testing::base_model_shape() : testing::small_model_shape();
    if (auto written = testing::write_sentence_model(model_file, kSentence, entry->size, shape); !written) {
      std::fprintf(stderr, "release_bench: %s\n", written.error().c_str());
      return 1;
    }
  }
  auto direct_model = model::load_speech_model(model_file);
  if (!direct_model) {
    std::fprintf(stderr, "release_bench: %s\n", direct_model.error().c_str());
    return 1;
  }

  test_support::TempFolder home{"velmora-e2e"};
  const fs::path data = home.path() / "data" / "dev.brannock.mirel";
  fs::create_directories(data / "models");
  fs::create_symlink(model_file, model::model_path(*entry, data / "models"));
  std::ofstream(data / "settings.json")
      << R"({"settings":{"onboarded":true,"model":")" << model_id << R"(","correct":false,"language":"en"}})";
  const fs::path probe = home.path() / "loop-gaps.txt";
  // The program is given the tunables this process runs with, so it does not start itself
  // anew (which would lose the preloaded probe).
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  const auto own_tunables = platform::tunables_with_huge_pages(tunables ? std::optional<std::string_view>(tunables)
                                                                        : std::nullopt);
  const std::map<std::string, std::string> env{{"GLIBC_TUNABLES", own_tunables.value_or(tunables ? tunables : "")},
                                               {"XDG_DATA_HOME", (home.path() / "data").string()},
                                               {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                                               {"LANG", "C.UTF-8"},
                                               {"VELMORA_DEBUG_LOG", "1"},
                                               {"VELMORA_LOOP_PROBE", probe.string()},
                                               {"LD_PRELOAD", VELMORA_LOOP_PROBE_LIB}};

  e2e::Child target({VELMORA_BINARY_DIR "/tests/e2e/text_target"}, {});
  e2e::Child app({program}, env);
  if (!e2e::wait_until([] { return e2e::tray_menu_up(); }, 60s)) {
    std::fprintf(stderr, "release_bench: the program did not come up\n%s\n", app.output().c_str());
    return 1;
  }
  std::printf("model %s (%s shape, %.0f MB), %d decoding threads, nproc %ld, load %s\n", model_id.c_str(),
              model_id.c_str(), static_cast<double>(entry->size) / 1e6, model::decoding_threads(),
              sysconf(_SC_NPROCESSORS_ONLN), load_average().c_str());

  const std::regex summary(R"(dictation: [0-9.]+s audio, transcribe ([0-9]+) ms, correct [0-9]+ ms, insert ([0-9]+) ms, release\S+text ([0-9]+) ms)");
  const std::regex pieces_line(R"(live: ([0-9]+) pieces done while speaking)");
  const std::regex piece_end(R"(live piece: [0-9]+ samples, pass [0-9]+ ms, ended at ([0-9]+) ms)");
  const std::regex final_line(R"(final: (tail of|whole recording of) ([0-9]+) samples, pass ([0-9]+) ms)");

  // One dictation that is not counted: the first pass pages the model in.
  std::vector<std::pair<int, bool>> plan{{3, false}};
  for (int length : lengths)
    for (int r = 0; r < repeat; ++r) plan.emplace_back(length, true);

  std::printf("\n%6s %9s %9s %6s %12s %10s %10s %8s %7s %8s %8s  %s\n", "audio", "rel→text", "transcr", "pieces",
              "live left", "final", "pass", "direct", "ratio", "loop gap", "idle gap", "load");
  std::vector<Row> rows;
  for (const auto& [length, counted] : plan) {
    const std::int64_t idle_from = monotonic_ms();
    std::this_thread::sleep_for(3s);  // the previous overlay has gone
    const double idle_gap = longest(loop_gaps(probe, idle_from + 1000, monotonic_ms())).ms;
    const std::size_t seen = app.output().size();
    const std::int64_t down = monotonic_ms();
    keys.hold();
    std::this_thread::sleep_for(std::chrono::seconds(length));
    const std::int64_t up = keys.release();
    const DesktopCpu at_release = desktop_cpu(app.pid());
    const double faults_at_release = minor_faults(app.pid());
    std::string out;
    const bool done = e2e::wait_until(
        [&] {
          out = app.output().substr(seen);
          return std::regex_search(out, summary) || out.find("[WARN]") != std::string::npos;
        },
        std::chrono::seconds(600 + 4 * length));  // a loaded machine is slow
    const std::int64_t finished = monotonic_ms();
    const DesktopCpu at_text = desktop_cpu(app.pid());
    const double faults_at_text = minor_faults(app.pid());
    if (!done || !std::regex_search(out, summary)) {
      std::fprintf(stderr, "release_bench: no text for a %d s dictation\n%s\n", length, out.c_str());
      return 1;
    }
    Row row;
    row.seconds = length;
    row.transcribe = *number_after(out, summary, 1);
    row.insert = *number_after(out, summary, 2);
    row.release_to_text = *number_after(out, summary, 3);
    row.pieces = static_cast<std::uint64_t>(number_after(out, pieces_line).value_or(0));
    for (auto it = std::sregex_iterator(out.begin(), out.end(), piece_end); it != std::sregex_iterator(); ++it) {
      const double end = std::stod((*it)[1].str());
      if (end > static_cast<double>(up)) {
        row.live_running = true;
        row.live_left = end - static_cast<double>(up);
      }
    }
    std::smatch m;
    if (std::regex_search(out, m, final_line)) {
      row.tail = m[1].str() == "tail of";
      row.final_samples = std::stoul(m[2].str());
      row.final_pass = std::stod(m[3].str());
    } else if (row.pieces == 0) {
      // A build without the debug lines: the whole recording, as long as the key was held.
      row.final_samples = static_cast<std::size_t>((up - down) * 16);
    }
    const auto gaps = loop_gaps(probe, down, finished);
    row.loop_gap = longest(gaps);
    row.loop_gap_own = longest_own(gaps);
    row.gap_start = longest(gaps, down, down + 1500).ms;
    row.gap_recording = longest(gaps, down + 1500, up).ms;
    row.gap_finishing = longest(gaps, up, finished).ms;
    row.idle_gap = idle_gap;

    // The direct pass, while the program sits idle with the same model loaded.
    std::this_thread::sleep_for(1000ms);
    std::string prompt;
    if (row.tail) {
      std::string live_text;
      for (std::uint64_t i = 0; i < row.pieces; ++i) live_text += (i ? " " : "") + kSentence;
      prompt = dictation::build_prompt({}, live_text);
    }
    row.beside_final = at_text - at_release;
    row.faults_final = faults_at_text - faults_at_release;
    if (row.final_samples >= model::kMinSamples) {
      const auto audio = looped(speech, row.final_samples);
      const DesktopCpu before = desktop_cpu(app.pid());
      const double faults_before = minor_faults(getpid());
      row.direct = direct_pass(*direct_model, audio, prompt);
      row.faults_direct = minor_faults(getpid()) - faults_before;
      row.beside_direct = desktop_cpu(app.pid()) - before;
      // What the desktop did beside the final pass beyond what it does beside a quiet pass
      // (the probe's own ticks), as a share of one processor.
      const double final_window = static_cast<double>(finished - up);
      row.desk_share = std::max(0.0, row.beside_final.total() / final_window - row.beside_direct.total() / row.direct);
      {
        DesktopLoad load(row.desk_share);
        row.direct_desk = direct_pass(*direct_model, audio, prompt);
      }
      {
        DesktopLoad load(row.desk_share);
        row.direct_desk_7 = direct_pass_threads(*direct_model, audio, prompt, model::decoding_threads() - 1);
      }
    }

    std::printf("%5.0fs %7.0fms %7.0fms %6llu %5s %4.0fms %4s %5.1fs %7.0fms %6.0fms %7.2f %6.1fms %6.1fms  %s%s\n", row.seconds,
                row.release_to_text, row.transcribe, static_cast<unsigned long long>(row.pieces),
                row.live_running ? "yes" : "no", row.live_left, row.tail ? "tail" : "all",
                static_cast<double>(row.final_samples) / 16000.0, row.final_pass, row.direct, row.ratio(), row.loop_gap.ms, row.idle_gap,
                load_average().c_str(), counted ? "" : "  (warm-up, not counted)");
    std::printf("        loop gap at the start %.1f ms, while recording %.1f ms, after the release %.1f ms; paste %.0f ms\n",
                row.gap_start, row.gap_recording, row.gap_finishing, row.insert);
    if (row.loop_gap.ms > 0)
      std::printf("        the main thread over the longest gap (ended at %lld): %s; the machine's share "
                  "%.1f ms; longest gap of the program's own %.1f ms\n",
                  row.loop_gap.end, row.loop_gap.accounts.c_str(), row.loop_gap.machine, row.loop_gap_own);
    std::printf("        desktop CPU from the release to the text %.0f ms (main loop and compositing %.0f, web views %.0f, "
                "X server %.0f); over the direct pass %.0f ms\n",
                row.beside_final.total(), row.beside_final.ui, row.beside_final.web, row.beside_final.x,
                row.beside_direct.total());
    std::printf("        fresh pages touched: the program from the release to the text %.0f, the direct pass %.0f\n",
                row.faults_final, row.faults_direct);
    std::printf("        direct pass with %.2f of a processor busy beside it as the desktop was: %.0f ms (ratio %.2f), "
                "with %d threads %.0f ms\n",
                row.desk_share, row.direct_desk, row.ratio_desk(), model::decoding_threads() - 1, row.direct_desk_7);
    if (counted) rows.push_back(row);
  }

  std::printf("\nmedians, %s model, nproc %ld, load %s\n", model_id.c_str(), sysconf(_SC_NPROCESSORS_ONLN),
              load_average().c_str());
  std::printf("%6s %4s %9s %9s %9s %9s %8s %7s %16s %9s %9s %9s %10s %14s\n", "audio", "n", "rel→text", "live left",
              "final", "direct", "ratio", "≤1.0", "≤1.1·direct+150", "loop gap", "own gap", "idle gap", "r→t−transcr",
              "desktop CPU f/d");
  for (int length : lengths) {
    std::vector<double> r2t, left, pass, direct, ratio, gap, own, idle, outside, cpu_final, cpu_direct;
    for (const auto& r : rows) {
      if (r.seconds != length) continue;
      r2t.push_back(r.release_to_text);
      left.push_back(r.live_left);
      pass.push_back(r.final_pass);
      direct.push_back(r.direct);
      ratio.push_back(r.ratio());
      gap.push_back(r.loop_gap.ms);
      own.push_back(r.loop_gap_own);
      idle.push_back(r.idle_gap);
      outside.push_back(r.release_to_text - r.transcribe);
      cpu_final.push_back(r.beside_final.total());
      cpu_direct.push_back(r.beside_direct.total());
    }
    if (r2t.empty()) continue;
    const double goal = 1.1 * median(direct) + 150.0;
    std::printf("%5ds %4zu %7.0fms %7.0fms %7.0fms %7.0fms %8.2f %7s %10.0fms %-4s %7.1fms %7.1fms %7.1fms %9.0fms %7.0f/%.0fms\n",
                length, r2t.size(), median(r2t), median(left), median(pass), median(direct), median(ratio),
                median(ratio) <= 1.0 ? "yes" : "no", goal, median(r2t) <= goal ? "yes" : "no",
                *std::max_element(gap.begin(), gap.end()), *std::max_element(own.begin(), own.end()),
                *std::max_element(idle.begin(), idle.end()), median(outside),
                median(cpu_final), median(cpu_direct));
  }

  // The final pass against direct passes of the same audio with the desktop's extra load
  // beside them: at the program's thread count, and with one thread fewer.
  std::printf("\nbeside the desktop's load (one processor busy for the share the desktop used beside the final pass)\n");
  std::printf("%6s %6s %9s %9s %9s %9s %11s %11s %10s\n", "audio", "share", "final", "direct", "d+desk", "d-1+desk",
              "final/d", "final/d+desk", "ratio+desk");
  for (int length : lengths) {
    std::vector<double> share, pass, direct, desk, desk7, over_direct, over_desk, ratio_desk;
    for (const auto& r : rows) {
      if (r.seconds != length || r.direct <= 0) continue;
      share.push_back(r.desk_share);
      pass.push_back(r.final_pass);
      direct.push_back(r.direct);
      desk.push_back(r.direct_desk);
      desk7.push_back(r.direct_desk_7);
      if (r.final_pass > 0) {
        over_direct.push_back(r.final_pass / r.direct);
        over_desk.push_back(r.final_pass / r.direct_desk);
      }
      ratio_desk.push_back(r.ratio_desk());
    }
    if (share.empty()) continue;
    std::printf("%5ds %6.2f %7.0fms %7.0fms %7.0fms %7.0fms %11.2f %11.2f %10.2f\n", length, median(share), median(pass),
                median(direct), median(desk), median(desk7), median(over_direct), median(over_desk), median(ratio_desk));
  }
  app.terminate();
  target.terminate();
  return 0;
}
