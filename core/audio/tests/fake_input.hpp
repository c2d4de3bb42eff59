/*
 * Plays the part of an audio backend so that a test can choose the answers and feed the samples
 * itself. open_stream() stores the caller's callbacks and marks the stream alive, deliver() hands
 * a block to the callback for its sample type on the calling thread, and destroying the stream
 * turns delivery off. One mutex orders these three steps.
 */
#pragma once
// A test stream: an input backend whose stream the test drives block by block.
#include <mutex>

#include "core/audio/audio_input.hpp"

namespace velmora::audio::testing {

class FakeInput final : public audio::AudioInput {
 public:
  std::vector<audio::InputDevice> devices{{"Built-in Mic", "mic0"}, {"USB Mic", "usb1"}};
  std::optional<audio::InputDevice> default_device = audio::InputDevice{"Built-in Mic", "mic0"};
  audio::InputConfig config{48000, 2, audio::SampleFormat::u16, "u16"};
  std::string config_error, open_error;
  bool list_fails = false, throw_on_open = false;

  std::string opened_id;
  bool stream_alive = false;
  audio::CaptureCallbacks callbacks;
  std::mutex mutex;

  Result<std::vector<audio::InputDevice>> input_devices() override {
    if (list_fails) return fail("no list");
    return devices;
  }
  std::optional<audio::InputDevice> default_input() override { return default_device; }
  Result<audio::InputConfig> default_config(const audio::InputDevice&) override {
    if (!config_error.empty()) return fail(config_error);
    return config;
  }
  Result<std::unique_ptr<audio::InputStream>> open_stream(const audio::InputDevice& device,
                                                            const audio::InputConfig&,
                                                            audio::CaptureCallbacks cb) override {
    // Both failures leave before any state changes, so opened_id and stream_alive keep their
    // earlier values.
    if (throw_on_open) throw std::runtime_error("backend blew up");
    if (!open_error.empty()) return fail(open_error);
    std::lock_guard lock(mutex);
    opened_id = device.id;
    callbacks = std::move(cb);
    stream_alive = true;
    return std::unique_ptr<audio::InputStream>(new Stream(this));
  }

  template <class T>
  void deliver(const std::vector<T>& block) {
    // The lock is held through the callback, so destroying the stream waits for a running
    // delivery. A callback must not destroy the stream itself, since that destructor takes the
    // same mutex.
    std::lock_guard lock(mutex);
    if (!stream_alive) return;
    if constexpr (std::is_same_v<T, float>) callbacks.on_f32(block.data(), block.size());
    if constexpr (std::is_same_v<T, std::int16_t>) callbacks.on_i16(block.data(), block.size());
    if constexpr (std::is_same_v<T, std::int32_t>) callbacks.on_i32(block.data(), block.size());
    if constexpr (std::is_same_v<T, std::uint16_t>) callbacks.on_u16(block.data(), block.size());
  }

 private:
  struct Stream final : audio::InputStream {
    explicit Stream(FakeInput* owner) : owner(owner) {}
    ~Stream() override {
      std::lock_guard lock(owner->mutex);
      owner->stream_alive = false;
    }
    // Not owned: the fake has to outlive the stream, whose destructor still locks the fake's
    // mutex.
    FakeInput* owner;
  };
};

}  // namespace velmora::audio::testing
