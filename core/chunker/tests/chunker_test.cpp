#include "core/chunker/chunker.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmora::chunker {
namespace {

// One constant value per 320-sample frame, so each frame's level is that value.
std::vector<float> frames(const std::vector<float>& levels) {
  std::vector<float> x;
  for (float l : levels) x.insert(x.end(), FRAME_SAMPLES, l);
  return x;
}

// 1.4 s of silence (a run starting at frame 0 never cuts, and it puts the 10th percentile at
// 0), then speech-like levels well above 20 % of the way to the loudest.
std::vector<float> speech(std::size_t n) {
  std::vector<float> l(n);
  for (std::size_t i = 0; i < n; ++i) l[i] = i < 70 ? 0.0f : (i % 2 ? 0.6f : 0.4f);
  return l;
}

void quiet(std::vector<float>& levels, std::size_t first, std::size_t count, float value = 0.0f) {
  for (std::size_t i = first; i < first + count && i < levels.size(); ++i) levels[i] = value;
}

TEST(FrameRms, LastFrameMayBeShort) {
  std::vector<float> x(700, 0.5f);
  x[699] = 2.0f;
  auto levels = frame_rms(x, 320);
  ASSERT_EQ(levels.size(), 3u);
  EXPECT_FLOAT_EQ(levels[0], 0.5f);
  EXPECT_FLOAT_EQ(levels[2], std::sqrt((59 * 0.25f + 4.0f) / 60.0f));
}

TEST(SilenceThreshold, PercentilesAndFloor) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> samples;
    float threshold;
  } cases[] = {
      {{}, 0.004f},
      {frames({0, 0, 0, 0}), 0.004f},
      {frames({0.10f, 0.0f, 0.09f, 0.01f, 0.08f, 0.02f, 0.07f, 0.03f, 0.06f, 0.04f, 0.05f}), 0.01f + (0.09f - 0.01f) * 0.2f},
      {frames({0.001f, 0.002f, 0.003f}), 0.004f},
      {frames({nan, nan}), 0.004f},
  };
  for (const auto& c : cases) EXPECT_NEAR(silence_threshold(c.samples), c.threshold, 1e-6f);
}

TEST(HasSpeech, FiveFramesStrictlyAbove) {
  struct Case {
    std::vector<float> levels;
    bool speech;
  } cases[] = {
      {{0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0, 0}, true},
      {{0.5f, 0.5f, 0.5f, 0.5f, 0, 0, 0}, false},
      {{0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}, false},  // equal to the threshold
  };
  for (const auto& c : cases) EXPECT_EQ(Chunker::has_speech(frames(c.levels), 0.1f), c.speech);
}

TEST(NextChunk, CutRules) {
  auto pause_at_525 = speech(600);  // 12 s, a 500 ms stretch at 10.5 s
  quiet(pause_at_525, 525, 25);
  auto early_pause = speech(600);  // 9.9 s to 11.9 s: its run starts before frame 500
  quiet(early_pause, 495, 100);
  auto early_then_late = early_pause;
  early_then_late.resize(700, 0.4f);
  for (std::size_t i = 600; i < 700; ++i) early_then_late[i] = i % 2 ? 0.6f : 0.4f;
  quiet(early_then_late, 640, 30);
  auto dip = speech(1260);  // 25.2 s of speech, quietest window at frames 700..704
  quiet(dip, 700, 5, 0.1f);
  auto ends_quiet_20 = speech(560);  // the 20th quiet frame is the last one: never examined
  quiet(ends_quiet_20, 540, 20);
  auto ends_quiet_21 = speech(561);
  quiet(ends_quiet_21, 540, 21);

  struct Case {
    const char* name;
    std::vector<float> samples;
    std::optional<std::size_t> cut;
  } cases[] = {
      {"too_short", frames(speech(519)), std::nullopt},
      {"pause_after_ten_seconds", frames(pause_at_525), 320 * (525 + 10)},
      {"pause_before_ten_seconds", frames(early_pause), std::nullopt},
      {"later_pause_cuts", frames(early_then_late), 320 * (640 + 10)},
      {"quietest_window", frames(dip), 320 * 702},
      {"zeros_short_of_force", std::vector<float>(399'999, 0.0f), std::nullopt},
      {"zeros_forced", std::vector<float>(400'000, 0.0f), 160'640},
      {"last_frame_not_examined", frames(ends_quiet_20), std::nullopt},
      {"run_complete_before_last_frame", frames(ends_quiet_21), 320 * (540 + 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Chunker chunker;
    chunker.push(c.samples);
    auto chunk = chunker.next_chunk();
    ASSERT_EQ(chunk.has_value(), c.cut.has_value());
    if (!chunk) {
      EXPECT_EQ(chunker.pending.size(), c.samples.size());
      continue;
    }
    EXPECT_EQ(chunk->size(), *c.cut);
    EXPECT_EQ(chunker.consumed, *c.cut);
    EXPECT_EQ(chunker.pending.size(), c.samples.size() - *c.cut);
    EXPECT_EQ(chunker.all.size(), c.samples.size());
  }
}

}  // namespace
}  // namespace velmora::chunker
