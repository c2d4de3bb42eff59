// From the dictation hotkey to the first captured audio block. The key event itself reaches
// the program in well under a millisecond; what dominates is opening the microphone and
// waiting for its first samples, as start_dictation does. Run inside scripts/headless.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "core/audio/recorder.hpp"
#include "shell/devices/audio_input.hpp"

namespace {

void BM_MicrophoneOpenToFirstBlock(benchmark::State& state) {
  auto input = velmora::devices::system_audio_input();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto recorder = velmora::audio::Recorder::start(input, std::nullopt);
    if (!recorder) {
      state.SkipWithError(recorder.error().c_str());
      return;
    }
    while (recorder->samples_since(0).samples.empty()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    (void)std::move(*recorder).finish();
  }
}
BENCHMARK(BM_MicrophoneOpenToFirstBlock)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// Ending a recording: stopping the stream and handing back the samples, which the finishing
// task waits for before it judges the recording's length.
void BM_FinishRecording(benchmark::State& state) {
  auto input = velmora::devices::system_audio_input();
  for (auto _ : state) {
    auto recorder = velmora::audio::Recorder::start(input, std::nullopt);
    if (!recorder) {
      state.SkipWithError(recorder.error().c_str());
      return;
    }
    while (recorder->samples_since(0).samples.empty()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    const auto start = std::chrono::steady_clock::now();
    auto samples = std::move(*recorder).finish();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(samples);
  }
}
BENCHMARK(BM_FinishRecording)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
