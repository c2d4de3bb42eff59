/*
 * Splits a growing recording at pauses. push() appends samples to both pending and all;
 * next_chunk() measures pending in frames, judges them against a threshold taken from all, and
 * removes one chunk from the front of pending when it finds a cut. With no long enough pause it
 * waits, until pending is long enough for a forced cut at the quietest window.
 */
#include "core/chunker/chunker.hpp"

#include <algorithm>
#include <cmath>
#include <compare>

namespace velmora::chunker {

std::vector<float> frame_rms(std::span<const float> samples, std::size_t n) {
  std::vector<float> levels;
  if (n == 0) return levels;
  levels.reserve((samples.size() + n - 1) / n);
  for (std::size_t start = 0; start < samples.size(); start += n) {
    const std::size_t len = std::min(n, samples.size() - start);
    float sum = 0.0f;
    for (std::size_t i = start; i < start + len; ++i) sum += samples[i] * samples[i];
    levels.push_back(std::sqrt(sum / static_cast<float>(len)));
  }
  return levels;
}

namespace {

// NaN has a place in this order; with plain < a NaN level would break the ordering std::sort
// requires.
bool total_less(float a, float b) { return std::strong_order(a, b) < 0; }

}  // namespace

float silence_threshold(std::span<const float> samples) {
  auto levels = frame_rms(samples, FRAME_SAMPLES);
  if (levels.empty()) return THRESHOLD_FLOOR;
  std::sort(levels.begin(), levels.end(), total_less);
  // The index products are taken in f32: in double they come out one lower when m - 1 is a
  // multiple of ten.
  const float last = static_cast<float>(levels.size() - 1);
  const auto i10 = static_cast<std::size_t>(0.1f * last);
  const auto i90 = static_cast<std::size_t>(last * 0.9f);
  const float lo = levels[i10];
  const float hi = levels[i90];
  const float threshold = lo + (hi - lo) * 0.2f;
  // std::max would return a NaN first argument, because NaN < floor is false.
  if (std::isnan(threshold)) return THRESHOLD_FLOOR;
  return std::max(threshold, THRESHOLD_FLOOR);
}

bool Chunker::has_speech(std::span<const float> samples, float threshold) {
  std::size_t loud = 0;
  for (float level : frame_rms(samples, FRAME_SAMPLES)) {
    if (level > threshold) ++loud;
  }
  return loud >= SPEECH_FRAMES;
}

void Chunker::push(std::span<const float> samples) {
  pending.insert(pending.end(), samples.begin(), samples.end());
  all.insert(all.end(), samples.begin(), samples.end());
}

std::optional<std::vector<float>> Chunker::next_chunk() {
  const std::size_t p = pending.size();
  if (p < MIN_CHUNK_SAMPLES) return std::nullopt;
  const float t = silence_threshold(all);
  const auto levels = frame_rms(pending, FRAME_SAMPLES);
  const std::size_t m = levels.size();

  std::optional<std::size_t> cut;
  if (m >= 2) {
    std::size_t run = 0;
    for (std::size_t i = 0; i + 1 < m; ++i) {  // the last frame may still be growing
      run = levels[i] <= t ? run + 1 : 0;       // NaN compares false and resets the run
      if (run >= SILENCE_RUN_FRAMES) {
        // With i = 544 and run = 20 the pause began at frame 525, and the cut falls at frame 535.
        // A pause that began before MIN_CUT_FRAME never qualifies, however long it lasts; a louder
        // frame has to end it before a new run can count.
        const std::size_t first = i + 1 - run;
        if (first >= MIN_CUT_FRAME) {
          cut = FRAME_SAMPLES * (first + SILENCE_RUN_FRAMES / 2);
          break;
        }
      }
    }
  }
  if (!cut && p >= FORCE_CUT_SAMPLES) {
    std::optional<std::size_t> best;
    float best_sum = 0.0f;
    for (std::size_t s = MIN_CUT_FRAME; s + QUIET_WINDOW_FRAMES + 1 <= m; ++s) {
      float sum = 0.0f;
      for (std::size_t k = s; k < s + QUIET_WINDOW_FRAMES; ++k) sum += levels[k];
      // Strictly less keeps the earliest window on a tie: for all zeros that is frame 500, so the
      // cut is 320 * 502 = 160640.
      if (!best || total_less(sum, best_sum)) {
        best = s;
        best_sum = sum;
      }
    }
    if (best) cut = FRAME_SAMPLES * (*best + QUIET_WINDOW_FRAMES / 2);
  }
  if (!cut) return std::nullopt;
  const std::size_t c = std::min(*cut, p);
  std::vector<float> chunk(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(c));
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(c));
  // Keeps consumed + pending.size() equal to all.size().
  consumed += c;
  return chunk;
}

}  // namespace velmora::chunker
