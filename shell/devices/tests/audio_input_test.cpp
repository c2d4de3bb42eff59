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
