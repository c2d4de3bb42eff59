#pragma once
// A test stream: an input backend whose stream the test drives block by block.
#include <mutex>

#include "shell/devices/audio_input.hpp"

namespace velmora::audio::testing {

class FakeInput final : public devices::AudioInput {
 public:
  std::vector<devices::InputDevice> devices{{"Built-in Mic", "mic0"}, {"USB Mic", "usb1"}};
  std::optional<devices::InputDevice> default_device = devices::InputDevice{"Built-in Mic", "mic0"};
  devices::InputConfig config{48000, 2, devices::SampleFormat::u16, "u16"};
  std::string config_error, open_error;
  bool list_fails = false, throw_on_open = false;

  std::string opened_id;
  bool stream_alive = false;
  devices::CaptureCallbacks callbacks;
  std::mutex mutex;

  Result<std::vector<devices::InputDevice>> input_devices() override {
    if (list_fails) return fail("no list");
    return devices;
  }
  std::optional<devices::InputDevice> default_input() override { return default_device; }
  Result<devices::InputConfig> default_config(const devices::InputDevice&) override {
    if (!config_error.empty()) return fail(config_error);
    return config;
  }
  Result<std::unique_ptr<devices::InputStream>> open_stream(const devices::InputDevice& device,
                                                            const devices::InputConfig&,
                                                            devices::CaptureCallbacks cb) override {
    if (throw_on_open) throw std::runtime_error("backend blew up");
    if (!open_error.empty()) return fail(open_error);
    std::lock_guard lock(mutex);
    opened_id = device.id;
    callbacks = std::move(cb);
    stream_alive = true;
    return std::unique_ptr<devices::InputStream>(new Stream(this));
  }

  template <class T>
  void deliver(const std::vector<T>& block) {
    std::lock_guard lock(mutex);
    if (!stream_alive) return;
    if constexpr (std::is_same_v<T, float>) callbacks.on_f32(block.data(), block.size());
    if constexpr (std::is_same_v<T, std::int16_t>) callbacks.on_i16(block.data(), block.size());
    if constexpr (std::is_same_v<T, std::int32_t>) callbacks.on_i32(block.data(), block.size());
    if constexpr (std::is_same_v<T, std::uint16_t>) callbacks.on_u16(block.data(), block.size());
  }

 private:
  struct Stream final : devices::InputStream {
    explicit Stream(FakeInput* owner) : owner(owner) {}
    ~Stream() override {
      std::lock_guard lock(owner->mutex);
      owner->stream_alive = false;
    }
    FakeInput* owner;
  };
};

}  // namespace velmora::audio::testing
