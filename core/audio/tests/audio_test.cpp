/*
 * Checks the sample arithmetic against hand-worked values and a slower reference, then runs a
 * Recorder against FakeInput. A recorder test sets the fake's public fields, starts the recorder,
 * pushes blocks with deliver() and looks at level(), samples_since() and finish(). The fields have
 * to be set before Recorder::start, which gets its device, format and stream from the fake. The
 * test keeps its own shared_ptr to the fake, so its state can still be read after the recorder is
 * gone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "core/audio/recorder.hpp"
#include "core/audio/samples.hpp"
#include "core/audio/tests/fake_input.hpp"

namespace velmora::audio {
namespace {

using testing::FakeInput;

TEST(Resample, Shapes) {
  std::vector<float> ramp(1000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i);

  // 48000 / 16000 is a whole ratio of 3, so output i is the mean of 3i, 3i + 1 and 3i + 2, which
  // is 3i + 1. 1000 / 3 rounds down to 333 outputs, and input 999 is left out.
  auto down = resample(ramp, 48000, 16000);
  ASSERT_EQ(down.size(), 333u);
  for (std::size_t i = 0; i < down.size(); ++i) EXPECT_FLOAT_EQ(down[i], static_cast<float>(3 * i + 1));

  auto cd = resample(std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 44100, 16000);
  // r = 2.75625: windows [0,2) [2,5) [5,8) [8,11); the twelfth input is never reached
  EXPECT_EQ(cd, (std::vector<float>{1.5f, 4.0f, 7.0f, 10.0f}));

  // r = 0.5 puts the outputs at positions 0, 0.5, 1, 1.5, 2 and 2.5. The last has no right
  // neighbour to interpolate towards, so it repeats the final input, 4.
  auto up = resample(std::vector<float>{0, 2, 4}, 8000, 16000);
  EXPECT_EQ(up, (std::vector<float>{0, 1, 2, 3, 4, 4}));

  EXPECT_EQ(resample(ramp, 16000, 16000), ramp);
  EXPECT_TRUE(resample({}, 48000, 16000).empty());
  EXPECT_TRUE(resample(ramp, 0, 16000).empty());
}

// The rule written out literally, in double precision with floor, as the reference the
// faster loops must match bit for bit.
std::vector<float> resample_by_the_rule(const std::vector<float>& x, std::uint32_t from, std::uint32_t to) {
  const double r = static_cast<double>(from) / static_cast<double>(to);
  const auto m = static_cast<std::size_t>(std::floor(static_cast<double>(x.size()) / r));
  std::vector<float> out(m);
  for (std::size_t i = 0; i < m; ++i) {
    const double p = static_cast<double>(i) * r;
    const auto s = static_cast<std::size_t>(std::floor(p));
    if (r > 1.0) {
      auto end = static_cast<std::size_t>(std::floor(p + r));
      end = std::min(std::max(end, s + 1), x.size());
      float sum = 0.0f;
      for (std::size_t k = s; k < end; ++k) sum += x[k];
      out[i] = sum / static_cast<float>(end - s);
    } else {
      const float a = x[s];
      const float b = s + 1 < x.size() ? x[s + 1] : a;
      out[i] = (b - a) * static_cast<float>(p - static_cast<double>(s)) + a;
    }
  }
  return out;
}

TEST(Resample, EveryDeviceRateMatchesTheRuleExactly) {
  // The length leaves a remainder for the whole ratios tested, 2, 3, 6 and 12, so the loops also
  // face trailing inputs that fill no window.
  std::vector<float> noise(96000 * 3 + 7);
  std::uint32_t state = 12345;
  for (auto& v : noise) {
    state = state * 1664525u + 1013904223u;
    v = static_cast<float>(static_cast<std::int32_t>(state)) * 0x1p-31f;
  }
  for (std::uint32_t rate : {8000u, 11025u, 22050u, 32000u, 44100u, 48000u, 88200u, 96000u, 192000u}) {
    // The tiny lengths reach the edges: one sample at 48000 Hz gives no output, while at 8000 Hz
    // it gives two, both without a right neighbour.
    for (std::size_t n : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{1000}, noise.size()}) {
      const std::vector<float> x(noise.begin(), noise.begin() + static_cast<std::ptrdiff_t>(n));
      const auto got = resample(x, rate, 16000);
      const auto want = resample_by_the_rule(x, rate, 16000);
      ASSERT_EQ(got.size(), want.size()) << rate << " Hz, " << n << " samples";
      // Comparing bit patterns is stricter than ==, which would accept 0.0 for -0.0.
      for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(want[i]))
            << rate << " Hz, " << n << " samples, output " << i;
    }
  }
}

// Exact equality works because scaling by a power of two adds no rounding to these values.
// Unsigned samples are centred on 32768, so 65535 lands one step short of 1.
TEST(Conversion, SampleFormats) {
  EXPECT_EQ(sample_to_f32(std::uint16_t{32768}), 0.0f);
  EXPECT_EQ(sample_to_f32(std::uint16_t{0}), -1.0f);
  EXPECT_EQ(sample_to_f32(std::uint16_t{65535}), 32767.0f / 32768.0f);
  EXPECT_EQ(sample_to_f32(std::int16_t{-32768}), -1.0f);
  EXPECT_EQ(sample_to_f32(std::int16_t{16384}), 0.5f);
  EXPECT_EQ(sample_to_f32(std::numeric_limits<std::int32_t>::min()), -1.0f);
  EXPECT_EQ(sample_to_f32(std::int32_t{1 << 30}), 0.5f);
  EXPECT_EQ(sample_to_f32(0.25f), 0.25f);
}

TEST(MixToMono, MeanOfEachFrame) {
  EXPECT_EQ(mix_to_mono(std::vector<float>{1, 3, -1, 1, 5}, 2), (std::vector<float>{2, 0}));
  EXPECT_EQ(mix_to_mono(std::vector<float>{1, 2, 3, 4, 5, 6}, 3), (std::vector<float>{2, 5}));
  EXPECT_EQ(mix_to_mono(std::vector<float>{1, 2}, 1), (std::vector<float>{1, 2}));
}

class RecorderWithTestStream : public ::testing::Test {
 protected:
  std::shared_ptr<FakeInput> input = std::make_shared<FakeInput>();
};

TEST_F(RecorderWithTestStream, U16StereoIsMixedAndResampled) {
  auto rec = Recorder::start(input, std::nullopt);
  ASSERT_TRUE(rec.ok()) << rec.error();
  EXPECT_EQ(rec->sample_rate(), 48000u);
  EXPECT_EQ(rec->channels(), 2);
  EXPECT_EQ(input->opened_id, "mic0");
  EXPECT_EQ(rec->level(), 0.0f);

  // 3 frames of (L, R) = (49152, 32768) -> (0.5 + 0) / 2, then half a frame.
  input->deliver(std::vector<std::uint16_t>{49152, 32768, 49152, 32768, 49152, 32768, 0});
  // Offsets count raw interleaved samples, not output samples: the three whole frames use 6 of the
  // 7 delivered, and at 48000 Hz they average to one 16 kHz sample. The seventh waits for its
  // partner.
  auto first = rec->samples_since(0);
  EXPECT_EQ(first.offset, 6u);
  EXPECT_EQ(first.samples, (std::vector<float>{0.25f}));
  auto none = rec->samples_since(first.offset);
  EXPECT_TRUE(none.samples.empty());
  EXPECT_EQ(none.offset, 6u);

  input->deliver(std::vector<std::uint16_t>{0, 0, 0, 0, 0});  // completes the frame, then 2 more
  auto second = rec->samples_since(first.offset);
  EXPECT_EQ(second.offset, 12u);
  EXPECT_EQ(second.samples, (std::vector<float>{-1.0f}));  // three frames of (-1, -1)
  EXPECT_FLOAT_EQ(rec->level(), 1.0f);

  auto all = std::move(*rec).finish();  // 13 raw samples: the lone last one is dropped
  EXPECT_EQ(all, (std::vector<float>{0.25f, -1.0f}));
  EXPECT_FALSE(input->stream_alive);
}

// Four times the first capacity, in blocks, while the live reader keeps taking what is new:
// every sample arrives once and in order across each growth of the buffer.
TEST_F(RecorderWithTestStream, SamplesSurviveEveryGrowthWhileBeingRead) {
  // Mono f32 at 16 kHz needs no mixing, scaling or rate change, so the values read back can be
  // compared exactly with those delivered.
  input->config = audio::InputConfig{16000, 1, audio::SampleFormat::f32, "f32"};
  auto rec = Recorder::start(input, std::nullopt);
  ASSERT_TRUE(rec.ok()) << rec.error();
  constexpr std::size_t kTotal = 4 * kInitialBufferSamples + 123;
  std::atomic<bool> delivered{false};
  std::vector<float> read;
  std::thread reader([&] {
    std::uint64_t offset = 0;
    for (bool last = false; !last;) {
      // The flag is loaded before the read, so one more read follows once it is seen set. Loading
      // it afterwards could miss blocks that arrived between the read and the load.
      last = delivered.load();
      auto fresh = rec->samples_since(offset);
      read.insert(read.end(), fresh.samples.begin(), fresh.samples.end());
      offset = fresh.offset;
    }
  });
  std::vector<float> block;
  for (std::size_t at = 0; at < kTotal; at += block.size()) {
    block.resize(std::min<std::size_t>(4800, kTotal - at));
    // Each sample encodes its own index: a float holds integers up to 2^24 exactly, and dividing
    // by 2^23 keeps them distinct, so a lost, repeated or swapped sample is found at its position.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<float>(at + i) / 8388608.0f;
    input->deliver(block);
  }
  delivered.store(true);
  // The reader uses rec and read, so it has to end before finish() consumes the recorder and
  // before read is inspected.
  reader.join();
  const auto all = std::move(*rec).finish();
  ASSERT_EQ(all.size(), kTotal);
  ASSERT_EQ(read.size(), kTotal);
  for (std::size_t i = 0; i < kTotal; ++i) {
    ASSERT_EQ(all[i], static_cast<float>(i) / 8388608.0f) << i;
    ASSERT_EQ(read[i], all[i]) << i;
  }
}

TEST_F(RecorderWithTestStream, FormatsConvertInTheCallback) {
  struct Case {
    audio::SampleFormat format;
    std::function<void(FakeInput&)> deliver;
    float expected;
  } cases[] = {
      {audio::SampleFormat::f32, [](FakeInput& in) { in.deliver(std::vector<float>{0.5f}); }, 0.5f},
      {audio::SampleFormat::i16, [](FakeInput& in) { in.deliver(std::vector<std::int16_t>{-16384}); }, -0.5f},
      {audio::SampleFormat::i32, [](FakeInput& in) { in.deliver(std::vector<std::int32_t>{1 << 29}); }, 0.25f},
      {audio::SampleFormat::u16, [](FakeInput& in) { in.deliver(std::vector<std::uint16_t>{40960}); }, 0.25f},
  };
  for (const auto& c : cases) {
    input->config = {16000, 1, c.format, "x"};
    auto rec = Recorder::start(input, std::nullopt);
    ASSERT_TRUE(rec.ok());
    c.deliver(*input);
    // With one sample in the block the level is its magnitude: u16 40960 becomes (40960 - 32768) /
    // 32768 = 0.25.
    EXPECT_FLOAT_EQ(rec->level(), std::abs(c.expected));
    EXPECT_EQ(std::move(*rec).finish(), (std::vector<float>{c.expected}));
  }
}

// The level the overlay shows is computed where the samples arrive, block by block.
TEST_F(RecorderWithTestStream, LevelOfEachCapturedBlock) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<float> block;
    float level;
  } cases[] = {
      {"square wave", {1, -1, 1, -1}, 1.0f},
      {"silence", {0, 0, 0}, 0.0f},
      {"NaN counts as full", {0.5f, nan}, 1.0f},
      {"capped at 1", {3, 3}, 1.0f},
      {"root mean square", {0.6f, 0.8f}, std::sqrt(0.5f)},
  };
  input->config = {16000, 1, audio::SampleFormat::f32, "f32"};
  auto rec = Recorder::start(input, std::nullopt);
  ASSERT_TRUE(rec.ok());
  // One recorder takes the cases in turn, so silence right after the square wave also shows that
  // level() does not average over earlier blocks.
  for (const auto& c : cases) {
    input->deliver(c.block);
    EXPECT_FLOAT_EQ(rec->level(), c.level) << c.name;
  }
  input->deliver(std::vector<float>{});  // an empty block keeps the last level
  // This value comes from the last table row, so that row has to stay last.
  EXPECT_FLOAT_EQ(rec->level(), std::sqrt(0.5f));
}

TEST_F(RecorderWithTestStream, DeviceChoice) {
  struct Case {
    std::optional<std::string> name;
    std::string opened;
  } cases[] = {{"USB Mic", "usb1"}, {"usb mic", "mic0"}, {"Gone", "mic0"}, {std::nullopt, "mic0"}, {"", "mic0"}};
  // Names match exactly, case included; an unknown, empty or absent name falls back to the default
  // device instead of failing.
  for (const auto& c : cases) {
    auto rec = Recorder::start(input, c.name);
    ASSERT_TRUE(rec.ok());
    EXPECT_EQ(input->opened_id, c.opened) << c.name.value_or("<none>");
  }
  // A failing device list is treated like an unknown name: the default device is still opened.
  input->list_fails = true;
  ASSERT_TRUE(Recorder::start(input, "USB Mic").ok());
  EXPECT_EQ(input->opened_id, "mic0");
}

TEST_F(RecorderWithTestStream, ErrorTexts) {
  struct Case {
    std::function<void(FakeInput&)> setup;
    std::string error;
  } cases[] = {
      {[](FakeInput& in) { in.default_device.reset(); }, "no_microphone: no input device found"},
      {[](FakeInput& in) { in.config_error = "device busy"; }, "microphone: device busy"},
      {[](FakeInput& in) { in.config = {48000, 2, audio::SampleFormat::other, "u8"}; },
       "microphone: unsupported sample format u8"},
      {[](FakeInput& in) { in.open_error = "stream refused"; }, "microphone: stream refused"},
      {[](FakeInput& in) { in.throw_on_open = true; }, "microphone: the audio thread stopped"},
  };
  for (const auto& c : cases) {
    auto in = std::make_shared<FakeInput>();
    c.setup(*in);
    // "Gone" is not among the fake's devices, so start has to ask for the default, which the first
    // case removed. An exception from the backend comes back as an error text rather than leaving
    // start().
    auto rec = Recorder::start(in, "Gone");
    ASSERT_FALSE(rec.ok());
    EXPECT_EQ(rec.error(), c.error);
  }
}

TEST_F(RecorderWithTestStream, DropStopsTheStreamBeforeReturning) {
  {
    auto rec = Recorder::start(input, std::nullopt);
    ASSERT_TRUE(rec.ok());
    EXPECT_TRUE(input->stream_alive);
    // The stream follows the move: it stays alive here and has to end when moved is destroyed at
    // the close of the scope.
    Recorder moved = std::move(*rec);
    EXPECT_TRUE(input->stream_alive);
  }
  // Read with no wait, so the destructor has to have ended the stream by the time it returns.
  EXPECT_FALSE(input->stream_alive);
}

}  // namespace
}  // namespace velmora::audio
