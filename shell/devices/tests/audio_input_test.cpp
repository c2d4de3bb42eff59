// The PulseAudio backend under the recorder, on the real sound server of the test session.
#include "shell/devices/audio_input.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/audio/recorder.hpp"

namespace velmora::audio {
namespace {

// The real PulseAudio server of the test session, with its virtual microphone.
class RecorderOnPulseAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "needs scripts/headless";
  }
};

TEST_F(RecorderOnPulseAudio, RecordsTheVirtualMicrophone) {
  auto input = devices::system_audio_input();
  const auto names = input_device_names(*input);
  EXPECT_NE(std::find(names.begin(), names.end(), "VirtualMic"), names.end());

  using Clock = std::chrono::steady_clock;
  for (std::optional<std::string> name : {std::optional<std::string>("VirtualMic"), std::optional<std::string>("No Such Mic")}) {
    auto rec = Recorder::start(input, name);
    ASSERT_TRUE(rec.ok()) << rec.error();
    EXPECT_EQ(rec->sample_rate(), 48000u);
    EXPECT_EQ(rec->channels(), 2);
    // The virtual source starts delivering a moment after the stream opens.
    NewSamples first;
    const auto give_up = Clock::now() + std::chrono::seconds(8);
    while (first.samples.empty() && Clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      first = rec->samples_since(0);
    }
    ASSERT_FALSE(first.samples.empty()) << "no audio from " << name.value_or("");
    const auto flowing = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    auto all = std::move(*rec).finish();
    const double seconds = std::chrono::duration<double>(Clock::now() - flowing).count();
    const double after_first = static_cast<double>(all.size() - first.samples.size());
    EXPECT_GT(after_first, (seconds - 0.4) * 16000.0);
    EXPECT_LT(after_first, (seconds + 0.1) * 16000.0);
    double sum = 0;
    for (float v : all) sum += double(v) * v;
    EXPECT_GT(std::sqrt(sum / static_cast<double>(all.size())), 0.01) << "silence from " << name.value_or("");
  }
}

// A microphone that goes away while it records: the stream ends with the error line and the
// recording keeps what had arrived. The source is one of this test's own, so other tests
// recording at the same time are not disturbed.
TEST_F(RecorderOnPulseAudio, AMicrophoneThatDisappearsEndsTheStream) {
  const auto run = [](const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buf[256];
      while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
      ::pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  };
  const std::string name = "gone_mic_" + std::to_string(::getpid());
  const std::string module = run("pactl load-module module-remap-source master=vsink.monitor source_name=" + name +
                                 " source_properties=device.description=" + name);
  ASSERT_FALSE(module.empty());

  auto input = devices::system_audio_input();
  ::testing::internal::CaptureStderr();
  auto rec = Recorder::start(input, name);
  ASSERT_TRUE(rec.ok()) << rec.error();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (rec->samples_since(0).samples.empty() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto before = rec->samples_since(0).samples.size();
  ASSERT_GT(before, 0u);

  run("pactl unload-module " + module);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto kept = std::move(*rec).finish();
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_GE(kept.size(), before);
  EXPECT_NE(errors.find("microphone stream: "), std::string::npos) << errors;
}

}  // namespace
}  // namespace velmora::audio
