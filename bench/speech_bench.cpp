// Speech engine benchmarks: the whisper.cpp wrapper against a direct whisper_full call,
// capture conversion/mixing/resampling, the chunker's CPU cost, and memory with parallel
// transcriptions. Run: speech_bench [--model-dir DIR]   (writes the generated models there)
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>
#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/audio/samples.hpp"
#include "core/chunker/chunker.hpp"
#include "core/model/speech_model.hpp"
#include "core/model/testing/test_models.hpp"

namespace fs = std::filesystem;
using namespace velmora;

namespace {

// The thread clock counts only CPU time spent by the calling thread, so sleeping and work done on
// other threads are left out. That suits the capture and chunker benchmarks, whose loops run on
// the main thread; decoding uses several threads and is timed with wall_seconds instead.
double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The kernel prints a line such as "VmRSS:   123456 kB". Dropping the six characters of the label
// leaves the padded number; std::stol skips the leading blanks and stops before the unit. The
// result is 0 when no such line is found.
long rss_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// VmHWM is the highest resident size reached since the process started or since the last
// reset_peak, so call that first to measure a single phase.
long peak_rss_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// Writing 5 to clear_refs makes the kernel set the peak resident size back to the current one. The
// temporary stream is flushed and closed at the end of the statement, so the reset has happened
// before the next measurement starts.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Builds a 220 Hz tone at 16 kHz with a slow wobble in loudness. The envelope repeats about every
// 2.1 s (2π / 3): roughly 1.25 s loud, then 0.84 s at 2 % of that level, which gives the chunker
// pauses to find. The peak stays below 0.3 * 1.3 = 0.39, so nothing clips.
std::vector<float> speech_like(std::size_t n) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float t = static_cast<float>(i) / 16000.0f;
    const float envelope = std::sin(t * 3.0f) > -0.3f ? 1.0f : 0.02f;
    x[i] = envelope * 0.3f * std::sin(t * 2.0f * 3.14159f * 220.0f) * (1.0f + 0.3f * std::sin(t * 40.0f));
  }
  return x;
}

// Works on its own copy, so the caller's order is kept. The input must not be empty; with five
// values the result is index 2, and with an even count it is the upper of the two middle values.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void bench_wrapper(const fs::path& file) {
  auto model = model::load_speech_model(file);
  if (!model) {
    std::printf("load failed: %s\n", model.error().c_str());
    return;
  }
  const auto audio = speech_like(5 * 16000);
  // whisper.cpp parameters carry text as raw char pointers, so both strings are named locals that
  // outlive every call using them.
  const std::string language = "en";
  const std::string prompt;
  std::vector<double> direct, wrapped;
  // Direct and wrapped runs alternate, so slow drift such as heating or clock changes falls on
  // both sides about equally.
  for (int round = 0; round < 5; ++round) {
    {
      const double t0 = wall_seconds();
      // Creating and freeing the state is inside the timed part, as is collecting the text below,
      // so the direct path pays for a complete transcription and not just for decoding.
      whisper_state* state = whisper_init_state(model->context());
      const auto params = model::decoding_params(language, prompt);
      whisper_full_with_state(model->context(), state, params, audio.data(), static_cast<int>(audio.size()));
      std::string text;
      for (int i = 0; i < whisper_full_n_segments_from_state(state); ++i) {
        text += whisper_full_get_segment_text_from_state(state, i);
      }
      whisper_free_state(state);
      direct.push_back(wall_seconds() - t0);
    }
    {
      const double t0 = wall_seconds();
      auto text = model::transcribe_samples(*model, audio, language, prompt);
      wrapped.push_back(wall_seconds() - t0);
      if (!text) std::printf("transcribe failed: %s\n", text.error().c_str());
    }
  }
  // A ratio of 1.000 means the wrapper costs nothing extra; 1.020 would mean 2 % more wall time
  // than the direct call.
  const double d = median(direct), w = median(wrapped);
  std::printf("5 s audio, base-shaped model: direct whisper_full %.3f s, wrapper %.3f s, ratio %.3f (median of 5, alternating)\n",
              d, w, w / d);
}

void bench_capture() {
  // 60 s of 48 kHz stereo i16, converted, mixed and resampled as the recorder does.
  const std::size_t frames = 48000 * 60;
  std::vector<std::int16_t> raw(frames * 2);
  // 7919 is odd, so the pattern passes through all 65536 sample values before repeating. The
  // subtraction is unsigned and may wrap, but the cast brings it back into range: i = 0 gives
  // -32768 and i = 5 gives 39595 - 32768 = 6827.
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::int16_t>((i * 7919) % 65536 - 32768);
  std::vector<float> converted;
  // Reserving up front keeps buffer growth out of the timing; clear() in each repetition keeps the
  // capacity.
  converted.reserve(raw.size());
  const double t0 = cpu_seconds();
  for (int rep = 0; rep < 5; ++rep) {
    converted.clear();
    float sum = 0.0f;
    for (std::size_t i = 0; i < raw.size(); i += 960) {  // 10 ms blocks, as delivered
      const std::size_t end = std::min(raw.size(), i + 960);
      for (std::size_t k = i; k < end; ++k) {
        const float v = audio::sample_to_f32(raw[k]);
        converted.push_back(v);
        sum += v * v;
      }
    }
    auto mono = audio::mix_to_mono(converted, 2);
    auto out = audio::resample(mono, 48000, 16000);
    // 2,880,000 frames at 48 kHz must come out as 960,000 samples. A sum of squares is not
    // negative, so that test only uses the value and keeps the compiler from dropping the summing
    // loop.
    if (out.size() != frames / 3 || sum < 0) std::printf("unexpected\n");
  }
  const double cpu = (cpu_seconds() - t0) / 5;
  std::printf("capture path, 48 kHz stereo i16 -> 16 kHz mono: %.4f s CPU per 60 s audio = %.0fx real time\n",
              cpu, 60.0 / cpu);
}

void bench_chunker() {
  // 120 s pushed in 250 ms rounds, cutting as the live thread does.
  const auto audio = speech_like(120 * 16000);
  const double t0 = cpu_seconds();
  chunker::Chunker chunker;
  int chunks = 0;
  // 4000 samples are 250 ms at 16 kHz, which makes 480 rounds. Each round drains all finished
  // chunks before pushing more, so the chunk count includes only what next_chunk released during
  // the run, not a remainder at the end.
  for (std::size_t i = 0; i < audio.size(); i += 4000) {
    const std::size_t end = std::min(audio.size(), i + 4000);
    chunker.push(std::span<const float>(audio).subspan(i, end - i));
    while (chunker.next_chunk()) ++chunks;
  }
  const double cpu = cpu_seconds() - t0;
  std::printf("chunker, 120 s in 250 ms rounds: %.4f s CPU (%.3f %% of the audio), %d chunks\n", cpu,
              cpu / 120.0 * 100.0, chunks);
}

// Each transcription gets its own decoding state on the one shared model. Four at once run
// with 2 threads each: 4 x 8 spinning whisper.cpp threads on 8 cores would take many minutes.
void bench_memory(const fs::path& file) {
  const long before = rss_kb();
  auto model = model::load_speech_model(file);
  // Returns without a message; bench_wrapper loads the same file afterwards and prints the error.
  if (!model) return;
  const long loaded = rss_kb();
  const auto audio = speech_like(5 * 16000);
  for (int parallel : {1, 4}) {
    reset_peak();
    std::vector<std::thread> threads;
    for (int i = 0; i < parallel; ++i) {
      // Capturing by reference works because all threads are joined before this loop pass ends,
      // while the model, the audio and `parallel` are still alive.
      threads.emplace_back([&] {
        // The single run goes through the wrapper with its own settings. The parallel runs call
        // whisper.cpp directly, because the thread count has to be changed in the parameters.
        if (parallel == 1) {
          (void)model::transcribe_samples(*model, audio, "en", "");
          return;
        }
        const std::string language = "en", prompt;
        auto params = model::decoding_params(language, prompt);
        params.n_threads = 2;
        whisper_state* state = whisper_init_state(model->context());
        whisper_full_with_state(model->context(), state, params, audio.data(), static_cast<int>(audio.size()));
        whisper_free_state(state);
      });
    }
    for (auto& t : threads) t.join();
    malloc_trim(0);  // hand freed decoding states back, so "after" shows what is still held
    std::printf("memory, %d parallel transcription(s): peak RSS %ld MB, after %ld MB (model loaded: %ld MB, before load: %ld MB), model references %ld\n",
                parallel, peak_rss_kb() / 1024, rss_kb() / 1024, loaded / 1024, before / 1024, model->use_count());
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Line buffering shows each result as soon as it is printed, even when the output goes to a pipe
  // or file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  fs::path dir = fs::temp_directory_path() / "velmora-speech-bench";
  // Stopping one short of the end guarantees that the option has a value after it. If the option
  // is repeated, the last one wins.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--model-dir") == 0) dir = argv[i + 1];
  }
  fs::create_directories(dir);
  const auto file = dir / "base-shaped.bin";
  // An existing file is reused whatever its contents, so delete it after changing the model shape.
  if (!fs::exists(file)) {
    auto written = testing::write_random_model(file, testing::base_model_shape(), 11);
    if (!written) {
      std::printf("cannot write the model: %s\n", written.error().c_str());
      return 1;
    }
  }
  std::printf("model file %s: %.1f MB, %d decoding threads\n", file.c_str(),
              static_cast<double>(fs::file_size(file)) / 1e6, model::decoding_threads());
  bench_capture();
  bench_chunker();
  // Runs before bench_wrapper so that its "before load" figure is taken before any model has been
  // loaded in this process.
  bench_memory(file);
  bench_wrapper(file);
  return 0;
}
