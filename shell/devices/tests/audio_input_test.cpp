// The PulseAudio backend under the recorder, on the real sound server of the test session.
#include "shell/devices/audio_input.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/audio/recorder.hpp"

namespace velmora::audio {
namespace {

// What a shell command printed, without the trailing line break.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    ::pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The real PulseAudio server of the test session, with its virtual microphone.
class RecorderOnPulseAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "needs scripts/headless";
  }
};

// Polls the recording until `done` holds for what it has so far; that recording, or an
// empty one when 10 s pass first.
template <class Done>
std::vector<float> recorded_until(const Recorder& rec, Done done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < give_up) {
    auto so_far = rec.samples_since(0).samples;
    if (!so_far.empty() && done(so_far)) return so_far;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

TEST_F(RecorderOnPulseAudio, RecordsTheVirtualMicrophone) {
  auto input = devices::system_audio_input();
  const auto names = input_device_names(*input);
  EXPECT_NE(std::find(names.begin(), names.end(), "VirtualMic"), names.end());

  // A name that is not there records the default microphone.
  for (std::optional<std::string> name : {std::optional<std::string>("VirtualMic"), std::optional<std::string>("No Such Mic")}) {
    auto rec = Recorder::start(input, name);
    ASSERT_TRUE(rec.ok()) << rec.error();
    EXPECT_EQ(rec->sample_rate(), 48000u);
    EXPECT_EQ(rec->channels(), 2);
    // Two seconds of the looping speech.
    const bool two_seconds = !recorded_until(*rec, [](const auto& s) { return s.size() >= 32000; }).empty();
    ASSERT_TRUE(two_seconds) << "no audio from " << name.value_or("");
    auto all = std::move(*rec).finish();
    double sum = 0;
    for (float v : all) sum += double(v) * v;
    EXPECT_GT(std::sqrt(sum / static_cast<double>(all.size())), 0.01) << "silence from " << name.value_or("");
  }
}

// Where a sound is in a recording: its first and last sample above a tenth of full scale.
struct Extent {
  std::size_t first = 0;
  std::size_t last = 0;
};
std::optional<Extent> loud_part(const std::vector<float>& samples) {
  const auto loud = [](float v) { return std::fabs(v) > 0.1f; };
  const auto first = std::find_if(samples.begin(), samples.end(), loud);
  if (first == samples.end()) return std::nullopt;
  const auto last = std::find_if(samples.rbegin(), samples.rend(), loud);
  return Extent{static_cast<std::size_t>(first - samples.begin()), static_cast<std::size_t>(samples.rend() - last - 1)};
}

// A speaker and a microphone on it, of this test's own, for the time it runs.
class OwnSpeakerAndMicrophone {
 public:
  OwnSpeakerAndMicrophone() : name_("tone_" + std::to_string(::getpid())) {
    sink_module_ = run("pactl load-module module-null-sink sink_name=" + name_ + " rate=48000 channels=2");
    source_module_ = run("pactl load-module module-remap-source master=" + name_ + ".monitor source_name=" + name_ +
                         "_mic source_properties=device.description=" + name_ + "_mic");
  }
  ~OwnSpeakerAndMicrophone() {
    if (!source_module_.empty()) run("pactl unload-module " + source_module_);
    if (!sink_module_.empty()) run("pactl unload-module " + sink_module_);
  }
  bool ok() const { return !sink_module_.empty() && !source_module_.empty(); }
  std::string speaker() const { return name_; }
  std::string microphone() const { return name_ + "_mic"; }

 private:
  std::string name_;
  std::string sink_module_;
  std::string source_module_;
};

// Exactly one second of a tone played at 48 kHz in stereo is 16,000 samples of the recording:
// the rate, the channels and every block of the stream are accounted for, however the
// machine is loaded, since the sound server's own clock plays it.
TEST_F(RecorderOnPulseAudio, OneSecondPlayedIsOneSecondRecorded) {
  OwnSpeakerAndMicrophone device;
  ASSERT_TRUE(device.ok());
  const std::string tone = ::testing::TempDir() + "velmora-tone-" + std::to_string(::getpid()) + ".raw";
  {
    std::ofstream out(tone, std::ios::binary);
    for (int i = 0; i < 48000; ++i) {
      const auto v = static_cast<std::int16_t>(16384 * std::sin(2 * std::numbers::pi * 440 * i / 48000.0));
      for (int channel = 0; channel < 2; ++channel) out.write(reinterpret_cast<const char*>(&v), sizeof v);
    }
  }

  auto rec = Recorder::start(devices::system_audio_input(), device.microphone());
  ASSERT_TRUE(rec.ok()) << rec.error();
  EXPECT_EQ(rec->sample_rate(), 48000u);
  ASSERT_FALSE(recorded_until(*rec, [](const auto&) { return true; }).empty()) << "no audio from " << device.microphone();
  // pacat plays the whole file, and waits until it has been played, before it ends.
  const auto played = std::system(("pacat --playback --raw --format=s16le --rate=48000 --channels=2 --device=" +
                                   device.speaker() + " < " + tone)
                                      .c_str());
  std::remove(tone.c_str());
  ASSERT_EQ(played, 0);
  // Recorded up to a tenth of a second of silence after the tone.
  const bool after_tone = !recorded_until(*rec, [](const auto& s) {
                             const auto tone = loud_part(s);
                             return tone && s.size() > tone->last + 1600;
                           }).empty();
  ASSERT_TRUE(after_tone) << "the tone did not come through";
  const auto all = std::move(*rec).finish();
  const auto heard = loud_part(all);
  ASSERT_TRUE(heard.has_value());
  EXPECT_NEAR(static_cast<double>(heard->last + 1 - heard->first), 16000.0, 16.0);
}

// A microphone that goes away while it records: the stream ends with the error line and the
// recording keeps what had arrived. The source is one of this test's own, so other tests
// recording at the same time are not disturbed.
TEST_F(RecorderOnPulseAudio, AMicrophoneThatDisappearsEndsTheStream) {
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

// The server's index of each connection this process holds ("Client #12" ...
// application.process.id = "4242").
std::vector<std::string> own_clients() {
  const std::string out = run("pactl list clients");
  const std::string pid = "application.process.id = \"" + std::to_string(::getpid()) + "\"";
  std::vector<std::string> indexes;
  std::string current;
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t end = std::min(out.find('\n', at), out.size());
    const std::string line = out.substr(at, end - at);
    if (line.rfind("Client #", 0) == 0) current = line.substr(8);
    if (line.find(pid) != std::string::npos && !current.empty()) indexes.push_back(current);
    at = end + 1;
  }
  return indexes;
}

// Has the server drop one client's connection, through its command-line interface on a
// socket of this test's own (pactl has no such command).
bool kill_client(const std::string& index) {
  const std::string socket_path = ::testing::TempDir() + "velmora-pulse-cli-" + std::to_string(::getpid());
  const std::string module = run("pactl load-module module-cli-protocol-unix socket=" + socket_path);
  if (module.empty()) return false;
  bool sent = false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string command = "kill-client " + index + "\n";
    sent = ::write(fd, command.data(), command.size()) == static_cast<ssize_t>(command.size());
    ::shutdown(fd, SHUT_WR);  // the interface answers, then closes its end
    char buf[512];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
  }
  if (fd >= 0) ::close(fd);
  run("pactl unload-module " + module);
  return sent;
}

// Records from the virtual microphone until the first samples arrive; what went wrong, if anything.
std::string first_samples_from(const std::shared_ptr<AudioInput>& input) {
  auto rec = Recorder::start(input, std::string("VirtualMic"));
  if (!rec.ok()) return "start: " + rec.error();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (rec->samples_since(0).samples.empty() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return rec->samples_since(0).samples.empty() ? "no audio" : "";
}

// The connection to the server is kept between recordings; once the server drops it (as on
// a restart of the sound server) the next recording connects anew instead of failing.
TEST_F(RecorderOnPulseAudio, ARecordingAfterTheServerDroppedTheConnectionConnectsAgain) {
  auto input = devices::system_audio_input();
  ASSERT_EQ(first_samples_from(input), "");
  const auto held = own_clients();
  ASSERT_EQ(held.size(), 1u) << "one connection for the queries and the stream";
  ASSERT_TRUE(kill_client(held.front()));
  ASSERT_TRUE(own_clients().empty());
  EXPECT_EQ(first_samples_from(input), "");
  EXPECT_EQ(own_clients().size(), 1u);
}

}  // namespace
}  // namespace velmora::audio
