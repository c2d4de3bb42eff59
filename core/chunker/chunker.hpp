#pragma once
// Cuts 16 kHz mono audio into chunks at pauses while the user speaks.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velmora::chunker {

inline constexpr std::size_t FRAME_SAMPLES = 320;
inline constexpr std::size_t MIN_CHUNK_SAMPLES = 166'400;
inline constexpr std::size_t MIN_CUT_FRAME = 500;
inline constexpr std::size_t SILENCE_RUN_FRAMES = 20;
inline constexpr std::size_t FORCE_CUT_SAMPLES = 400'000;
inline constexpr std::size_t QUIET_WINDOW_FRAMES = 5;
inline constexpr float THRESHOLD_FLOOR = 0.004f;
inline constexpr std::size_t SPEECH_FRAMES = 5;
inline constexpr int LIVE_PERIOD_MS = 250;
inline constexpr std::size_t PROMPT_TEXT_CHARS = 300;
inline constexpr std::size_t MIN_TAIL_SAMPLES = 1'600;

// RMS per frame of n samples; the last frame is shorter when the count is not a multiple of n.
std::vector<float> frame_rms(std::span<const float> samples, std::size_t n);

// 20 % of the way from the 10th to the 90th percentile of the frame levels, at least the floor.
float silence_threshold(std::span<const float> samples);

struct Chunker {
  std::vector<float> pending;
  std::vector<float> all;
  std::uint64_t consumed = 0;

  static bool has_speech(std::span<const float> samples, float threshold);
  void push(std::span<const float> samples);
  std::optional<std::vector<float>> next_chunk();
};

}  // namespace velmora::chunker
