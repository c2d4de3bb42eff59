#pragma once
// Microphone input as the recorder needs it: the device list, the default device and one
// capture stream; the platform backends in shell/devices implement it. The backend keeps the
// device's own rate, channel count and sample format; the recorder converts. Callbacks run on
// the backend's own stream thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/common/result.hpp"

namespace velmora::audio {

enum class SampleFormat { f32, i16, i32, u16, other };

struct InputConfig {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::other;
  std::string format_name;  // short lower-case name such as "f32", "i16", "u8"
};

// One callback per sample format; the stream calls the one matching its format
// with a block of interleaved samples.
struct CaptureCallbacks {
  std::function<void(const float*, std::size_t)> on_f32;
  std::function<void(const std::int16_t*, std::size_t)> on_i16;
  std::function<void(const std::int32_t*, std::size_t)> on_i32;
  std::function<void(const std::uint16_t*, std::size_t)> on_u16;
  std::function<void(const std::string&)> on_error;
};

// A running capture stream; destroying it stops the callbacks before it returns.
class InputStream {
 public:
  virtual ~InputStream() = default;
};

struct InputDevice {
  std::string name;  // what the user sees and picks
  std::string id;    // the backend's own handle
};

class AudioInput {
 public:
  virtual ~AudioInput() = default;
  // Devices that support input, in the backend's order; an error when the list cannot be read.
  virtual Result<std::vector<InputDevice>> input_devices() = 0;
  // The default input device, or nothing when there is none.
  virtual std::optional<InputDevice> default_input() = 0;
  virtual Result<InputConfig> default_config(const InputDevice& device) = 0;
  // Builds and starts a stream in `config`'s format; the error is the library's description.
  virtual Result<std::unique_ptr<InputStream>> open_stream(const InputDevice& device,
                                                           const InputConfig& config,
                                                           CaptureCallbacks callbacks) = 0;
};

}  // namespace velmora::audio
