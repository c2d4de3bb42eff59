#pragma once
// One dictation's microphone capture. The device's samples are stored as they arrive
// (interleaved, as f32); callers get mono 16 kHz through samples_since and finish.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/audio/audio_input.hpp"
#include "core/common/result.hpp"

namespace velmora::audio {

inline constexpr std::uint32_t kOutputRate = 16000;
inline constexpr std::size_t kInitialBufferSamples = 1'440'000;

struct SharedBuffer {
  std::mutex mutex;
  std::vector<float> samples;
};

// One-shot stop signal for the audio thread; also fires when the Recorder goes away.
struct StopSignal {
  std::mutex mutex;
  std::condition_variable cv;
  bool stopped = false;
  void send();
  void wait();
};

struct NewSamples {
  std::vector<float> samples;  // mono, 16 kHz
  std::uint64_t offset = 0;    // raw position to pass to the next call
};

class Recorder {
 public:
  // Opens `device` (the default one when empty or unknown) and returns once it is open.
  static Result<Recorder> start(std::shared_ptr<audio::AudioInput> input,
                                std::optional<std::string> device);

  Recorder(Recorder&& other) noexcept;
  Recorder& operator=(Recorder&& other) noexcept;
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  ~Recorder();

  float level() const;
  NewSamples samples_since(std::uint64_t offset) const;
  // Stops the capture and hands back the whole recording; the recorder is empty afterwards.
  std::vector<float> finish() &&;

  std::uint32_t sample_rate() const { return sample_rate_; }
  std::uint16_t channels() const { return channels_; }

 private:
  Recorder() = default;
  void stop();

  std::shared_ptr<StopSignal> stop_;
  std::shared_ptr<SharedBuffer> buffer_;
  std::shared_ptr<std::atomic<std::uint32_t>> level_;
  std::optional<std::thread> audio_thread_;
  std::uint32_t sample_rate_ = 0;
  std::uint16_t channels_ = 0;
};

// Names of the input devices; empty when the list cannot be read.
std::vector<std::string> input_device_names(audio::AudioInput& input);

}  // namespace velmora::audio
