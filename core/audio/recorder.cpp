/*
 * Records a microphone into a shared float buffer and hands it out as mono 16 kHz. start()
 * launches an audio thread that opens the stream, answers through a promise with the rate and
 * channel count or an error, and then sleeps until the stop signal. Meanwhile the stream's
 * callbacks append samples under the buffer lock and publish a level through an atomic.
 * samples_since() copies out new frames during the recording, while finish() first stops and joins
 * the audio thread and then takes the whole buffer.
 */
#include "core/audio/recorder.hpp"

#include <pthread.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <system_error>
#include <variant>

#include "core/audio/samples.hpp"

namespace velmora::audio {

void StopSignal::send() {
  {
    // The flag changes under the lock so that a waiter cannot check it, miss the change and then
    // sleep through the notification. Notifying after the unlock lets the woken thread take the
    // mutex at once.
    std::lock_guard lock(mutex);
    stopped = true;
  }
  cv.notify_all();
}

void StopSignal::wait() {
  std::unique_lock lock(mutex);
  // The predicate covers spurious wakeups and a send() that came before the wait, in which case
  // this returns immediately.
  cv.wait(lock, [&] { return stopped; });
}

namespace {

using Ready = std::variant<std::pair<std::uint32_t, std::uint16_t>, std::string>;

// Makes room for `n` more samples. The callback is the buffer's only writer while the stream
// runs and readers only copy, so the recording is copied into the larger block without the
// lock: a reader (the live transcription, and through its lock the main loop) never waits
// for tens of megabytes to be copied, only for the swap.
void make_room(SharedBuffer& buffer, std::size_t n) {
  auto& out = buffer.samples;
  if (out.size() + n <= out.capacity()) return;
  std::vector<float> larger;
  // Doubling keeps the number of copies small as the recording grows: 1,440,000 samples become
  // 2,880,000. The second operand covers a block that would not fit even then.
  larger.reserve(std::max(out.capacity() * 2, out.size() + n));
  larger.assign(out.begin(), out.end());
  std::lock_guard lock(buffer.mutex);
  out.swap(larger);
}  // the old block is freed here, after the lock

template <class T>
auto capture_into(std::shared_ptr<SharedBuffer> buffer,
                  std::shared_ptr<std::atomic<std::uint32_t>> level) {
  return [buffer = std::move(buffer), level = std::move(level)](const T* data, std::size_t n) {
    // Must come before the lock below, since make_room takes the same non-recursive mutex.
    // Afterwards the capacity suffices, so no push_back reallocates while a reader waits.
    make_room(*buffer, n);
    std::lock_guard lock(buffer->mutex);
    auto& out = buffer->samples;
    const std::size_t from = out.size();
    for (std::size_t i = 0; i < n; ++i) out.push_back(sample_to_f32(data[i]));
    if (n > 0) {
      // `from` marks where this block begins, so the level describes only the newest block. An
      // empty block leaves the previous level in place.
      const float value = block_level(std::span<const float>(out).subspan(from));
      // The float travels as its 32-bit pattern and level() turns it back. Relaxed order is enough
      // because no other data is read on the strength of this value.
      level->store(std::bit_cast<std::uint32_t>(value), std::memory_order_relaxed);
    }
  };
}

struct OpenedStream {
  std::unique_ptr<audio::InputStream> stream;
  std::uint32_t sample_rate;
  std::uint16_t channels;
};

Result<OpenedStream> open_stream(audio::AudioInput& input, const std::optional<std::string>& name,
                                 const std::shared_ptr<SharedBuffer>& buffer,
                                 const std::shared_ptr<std::atomic<std::uint32_t>>& level) {
  std::optional<audio::InputDevice> device;
  // An unreadable device list or an unknown name is not an error here; both fall through to the
  // default device. If several devices share a name, the first one is used.
  if (name) {
    auto devices = input.input_devices();
    if (devices) {
      for (auto& d : *devices) {
        if (d.name == *name) {
          device = d;
          break;
        }
      }
    }
  }
  if (!device) device = input.default_input();
  if (!device) return fail("no_microphone: no input device found");

  auto config = input.default_config(*device);
  if (!config) return fail("microphone: " + config.error());

  audio::CaptureCallbacks callbacks;
  // Only the callback for the configured format is set, and open_stream receives the same config,
  // so the stream's sample type and the converter match.
  switch (config->format) {
    case audio::SampleFormat::f32:
      callbacks.on_f32 = capture_into<float>(buffer, level);
      break;
    case audio::SampleFormat::i16:
      callbacks.on_i16 = capture_into<std::int16_t>(buffer, level);
      break;
    case audio::SampleFormat::i32:
      callbacks.on_i32 = capture_into<std::int32_t>(buffer, level);
      break;
    case audio::SampleFormat::u16:
      callbacks.on_u16 = capture_into<std::uint16_t>(buffer, level);
      break;
    case audio::SampleFormat::other:
      return fail("microphone: unsupported sample format " + config->format_name);
  }
  callbacks.on_error = [](const std::string& error) {
    std::fprintf(stderr, "microphone stream: %s\n", error.c_str());
  };
  auto stream = input.open_stream(*device, *config, std::move(callbacks));
  if (!stream) return fail("microphone: " + stream.error());
  return OpenedStream{std::move(stream).value(), config->sample_rate, config->channels};
}

}  // namespace

Result<Recorder> Recorder::start(std::shared_ptr<audio::AudioInput> input,
                                 std::optional<std::string> device) {
  auto buffer = std::make_shared<SharedBuffer>();
  // Room for 15 s of 48 kHz stereo (1,440,000 / 96,000) before the first growth.
  buffer->samples.reserve(kInitialBufferSamples);
  auto level = std::make_shared<std::atomic<std::uint32_t>>(std::bit_cast<std::uint32_t>(0.0f));
  auto stop = std::make_shared<StopSignal>();
  std::promise<Ready> ready;
  auto ready_future = ready.get_future();

  std::thread thread;
  try {
    // The thread keeps its own shared pointers to the input, buffer, level and signal, so they
    // stay alive even if start() has given up and detached it.
    thread = std::thread([input = std::move(input), device = std::move(device), buffer, level, stop,
                          ready = std::move(ready)]() mutable {
      pthread_setname_np(pthread_self(), "mirel-audio");
      try {
        auto opened = open_stream(*input, device, buffer, level);
        if (!opened) {
          ready.set_value(opened.error());
          return;
        }
        // Answered only once the stream is open, so callbacks may already be adding samples before
        // start() returns.
        ready.set_value(std::pair{opened->sample_rate, opened->channels});
        stop->wait();
        // The stream is destroyed on the thread that opened it, and its destructor ends the
        // callbacks. Joining this thread therefore also means that no more samples arrive.
        opened->stream.reset();
      } catch (...) {
        // The promise goes unanswered (or was answered); start() reports a stopped thread.
      }
    });
  } catch (const std::system_error& e) {
    return fail(std::string("audio thread: ") + e.what());
  }

  Ready answer;
  try {
    // Blocks until the thread answers. If the thread ends without answering, the destroyed promise
    // makes get() throw a broken_promise error, handled below.
    answer = ready_future.get();
  } catch (const std::future_error&) {
    // Destroying a std::thread that is still joinable terminates the program, so each failure path
    // after the launch detaches it first.
    thread.detach();
    return fail("microphone: the audio thread stopped");
  }
  if (auto* error = std::get_if<std::string>(&answer)) {
    thread.detach();  // it is already ending
    return fail(*error);
  }
  auto [rate, channels] = std::get<0>(answer);
  Recorder recorder;
  recorder.stop_ = std::move(stop);
  recorder.buffer_ = std::move(buffer);
  recorder.level_ = std::move(level);
  recorder.audio_thread_.emplace(std::move(thread));
  recorder.sample_rate_ = rate;
  recorder.channels_ = channels;
  return recorder;
}

// The members start out empty through their default initialisers, so the stop() inside the
// assignment has nothing to do here.
Recorder::Recorder(Recorder&& other) noexcept { *this = std::move(other); }

Recorder& Recorder::operator=(Recorder&& other) noexcept {
  if (this != &other) {
    // Ends this recorder's own capture first; overwriting a joinable thread would terminate the
    // program.
    stop();
    stop_ = std::move(other.stop_);
    buffer_ = std::move(other.buffer_);
    level_ = std::move(other.level_);
    audio_thread_ = std::move(other.audio_thread_);
    // A moved-from optional still holds a value, here an empty thread, so it is cleared
    // explicitly.
    other.audio_thread_.reset();
    sample_rate_ = other.sample_rate_;
    channels_ = other.channels_;
  }
  return *this;
}

Recorder::~Recorder() { stop(); }

void Recorder::stop() {
  // Taking the pointer out makes repeated calls harmless: finish() stops the recorder and the
  // destructor later calls this again.
  if (auto signal = std::exchange(stop_, nullptr)) signal->send();
  if (audio_thread_) {
    if (audio_thread_->joinable()) audio_thread_->join();
    audio_thread_.reset();
  }
}

float Recorder::level() const {
  if (!level_) return 0.0f;
  return std::bit_cast<float>(level_->load(std::memory_order_relaxed));
}

NewSamples Recorder::samples_since(std::uint64_t offset) const {
  // Counting zero channels as one avoids a modulo by zero below.
  const std::uint64_t ch = channels_ == 0 ? 1 : channels_;
  std::vector<float> raw;
  std::uint64_t end = offset;
  if (buffer_) {
    std::lock_guard lock(buffer_->mutex);
    const std::uint64_t length = buffer_->samples.size();
    const std::uint64_t available = length > offset ? length - offset : 0;
    // Only whole frames are taken, so channels never shift. With stereo, offset 100 and 205
    // samples stored, 105 are available, 104 are copied and the new offset is 204; the odd sample
    // waits for the next call. Offsets must start at 0 or come from an earlier call to stay on a
    // frame boundary.
    const std::uint64_t whole = available - available % ch;
    if (whole == 0) return {{}, offset};
    end = offset + whole;
    raw.assign(buffer_->samples.begin() + static_cast<std::ptrdiff_t>(offset),
               buffer_->samples.begin() + static_cast<std::ptrdiff_t>(end));
  } else {
    return {{}, offset};
  }
  // Mixing and resampling run on the private copy after the lock is released, so the capture
  // callback waits only for the copying.
  auto mono = mix_to_mono(std::move(raw), static_cast<std::uint16_t>(ch));
  return {resample(mono, sample_rate_, kOutputRate), end};
}

std::vector<float> Recorder::finish() && {
  stop();
  std::vector<float> raw;
  if (buffer_) {
    std::lock_guard lock(buffer_->mutex);
    // Takes the samples without copying them and leaves an empty vector behind.
    raw = std::exchange(buffer_->samples, {});
  }
  auto mono = mix_to_mono(std::move(raw), channels_);
  auto out = resample(mono, sample_rate_, kOutputRate);
  buffer_.reset();
  return out;
}

std::vector<std::string> input_device_names(audio::AudioInput& input) {
  std::vector<std::string> names;
  auto devices = input.input_devices();
  if (!devices) return names;
  // Duplicate names are kept, though open_stream can reach only the first device of a given name.
  for (auto& d : *devices) names.push_back(d.name);
  return names;
}

}  // namespace velmora::audio
