/*
 * Captures microphone audio from PulseAudio and turns its asynchronous API into blocking calls.
 * Each call to the input first fetches one shared connection, whose loop runs on its own thread; a
 * query or a stream's opening then takes the loop's lock, starts the request and sleeps until a
 * callback on that thread signals. Once a stream is open, its samples arrive on the loop's thread
 * and go straight to the caller's callbacks. A stream shares ownership of its connection, so the
 * loop outlives it even after the input has moved on to a newer connection.
 */
#include <pulse/pulseaudio.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "shell/devices/audio_input.hpp"

namespace velmora::devices {

using audio::AudioInput;
using audio::CaptureCallbacks;
using audio::InputConfig;
using audio::InputDevice;
using audio::InputStream;
using audio::SampleFormat;

namespace {

// A threaded PulseAudio main loop with one connected context.
class PulseConnection {
 public:
  static Result<std::unique_ptr<PulseConnection>> connect() {
    // Owned from the start, so the early returns below run the destructor, which copes with a
    // half-built connection.
    auto c = std::unique_ptr<PulseConnection>(new PulseConnection());
    c->loop_ = pa_threaded_mainloop_new();
    if (!c->loop_) return fail("could not create the PulseAudio main loop");
    c->context_ = pa_context_new(pa_threaded_mainloop_get_api(c->loop_), "Velmora");
    if (!c->context_) return fail("could not create a PulseAudio context");
    // Set before connecting, so no change of state is missed; each one wakes the wait below and
    // those in run.
    pa_context_set_state_callback(
        c->context_, [](pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
        c->loop_);
    // No server is named, so PulseAudio picks its default, and NOAUTOSPAWN keeps it from starting
    // a daemon where none runs. The loop's thread is not running yet, so no lock is needed up to
    // here.
    if (pa_context_connect(c->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return fail(pa_strerror(pa_context_errno(c->context_)));
    }
    if (pa_threaded_mainloop_start(c->loop_) < 0) return fail("could not start the PulseAudio main loop");
    c->started_ = true;
    pa_threaded_mainloop_lock(c->loop_);
    for (;;) {
      const auto state = pa_context_get_state(c->context_);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) {
        std::string error = pa_strerror(pa_context_errno(c->context_));
        // The lock has to go before the return: the destructor stops the loop's thread, and that
        // must not happen with the lock held.
        pa_threaded_mainloop_unlock(c->loop_);
        return fail(error);
      }
      // Gives up the lock while it sleeps and holds it again on return. A wake-up does not tell
      // its cause, so the state is read afresh.
      pa_threaded_mainloop_wait(c->loop_);
    }
    pa_threaded_mainloop_unlock(c->loop_);
    return c;
  }

  // The thread stops first, so nothing else touches the context while it is taken down; the loop
  // goes last because the context uses its API.
  ~PulseConnection() {
    if (started_) pa_threaded_mainloop_stop(loop_);
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_) pa_threaded_mainloop_free(loop_);
  }

  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }

  // False once the server has dropped the connection (a restart, say).
  bool ready() const {
    pa_threaded_mainloop_lock(loop_);
    const bool ready = pa_context_get_state(context_) == PA_CONTEXT_READY;
    pa_threaded_mainloop_unlock(loop_);
    return ready;
  }
  std::string last_error() const { return pa_strerror(pa_context_errno(context_)); }

  // Runs an operation started by `begin` (with the loop locked) and waits for it to end.
  template <class Begin>
  bool run(Begin begin) {
    // Must not be called on the loop's thread, which can neither take this lock nor wait for
    // itself. The operation's callback has to signal the loop, or the wait below may not wake.
    // True only says that the operation ended, done or cancelled; what came of it is in the data
    // the callback filled.
    pa_threaded_mainloop_lock(loop_);
    pa_operation* op = begin();
    // No operation means the request was not sent, and no callback will follow.
    if (!op) {
      pa_threaded_mainloop_unlock(loop_);
      return false;
    }
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
    pa_operation_unref(op);
    pa_threaded_mainloop_unlock(loop_);
    return true;
  }

 private:
  PulseConnection() = default;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  // Set once the thread runs; the destructor stops the loop only then.
  bool started_ = false;
};

// Filled by on_source on the loop's thread while the caller waits in run, so it can live on the
// caller's stack.
struct SourceQuery {
  pa_threaded_mainloop* loop;
  std::vector<InputDevice> devices;
  std::optional<pa_sample_spec> spec;
  bool failed = false;
};

// Called for each source with eol 0, then once more with eol above 0 at the end or below 0 on an
// error; that closing call wakes run.
void on_source(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto* q = static_cast<SourceQuery*>(data);
  if (eol < 0) q->failed = true;
  if (eol != 0 || !info) {
    pa_threaded_mainloop_signal(q->loop, 0);
    return;
  }
  // Taken before the monitor check, so a lookup by name yields a format even for a monitor. In a
  // full list the last source's would remain, but input_devices does not read it.
  q->spec = info->sample_spec;
  // Monitors of outputs are not microphones.
  if (info->monitor_of_sink != PA_INVALID_INDEX || !info->name) return;
  // A missing or empty description falls back to the name, which is also the id for later lookups
  // and for recording.
  const char* label = info->description && *info->description ? info->description : info->name;
  q->devices.push_back(InputDevice{label, info->name});
}

InputConfig config_for(const pa_sample_spec& spec) {
  InputConfig c;
  c.sample_rate = spec.rate;
  c.channels = spec.channels;
  switch (spec.format) {
    // Byte order is dropped: open asks for the same type in the machine's own order, and
    // PulseAudio converts.
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE:
      c.format = SampleFormat::f32;
      c.format_name = "f32";
      break;
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE:
      c.format = SampleFormat::i16;
      c.format_name = "i16";
      break;
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
      c.format = SampleFormat::i32;
      c.format_name = "i32";
      break;
    // From here on only the name is set, and c.format keeps the value InputConfig starts with.
    case PA_SAMPLE_U8:
      c.format_name = "u8";
      break;
    case PA_SAMPLE_ALAW:
      c.format_name = "alaw";
      break;
    case PA_SAMPLE_ULAW:
      c.format_name = "ulaw";
      break;
    default:
      c.format_name = "i24";
      break;
  }
  return c;
}

// One recording, meant for a single open: a second would overwrite stream_ without releasing the
// first.
class PulseStream final : public InputStream {
 public:
  PulseStream(std::shared_ptr<PulseConnection> connection, CaptureCallbacks callbacks,
              SampleFormat format)
      : connection_(std::move(connection)), callbacks_(std::move(callbacks)), format_(format) {}

  // Callbacks run on the loop's thread with the loop locked, so once they are cleared under
  // the lock none of them runs again, though the connection's loop goes on for others.
  ~PulseStream() override {
    // Null when open failed before creating a stream. The lock cannot be taken on the loop's
    // thread, so a capture callback must not destroy its own stream.
    if (stream_) {
      pa_threaded_mainloop_lock(connection_->loop());
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      pa_threaded_mainloop_unlock(connection_->loop());
    }
  }

  Status open(const InputDevice& device, const InputConfig& config) {
    pa_sample_spec spec{};
    spec.rate = config.sample_rate;
    spec.channels = static_cast<std::uint8_t>(config.channels);
    switch (format_) {
      // NE is the machine's own byte order, so the callbacks can read the samples as plain
      // numbers.
      case SampleFormat::f32: spec.format = PA_SAMPLE_FLOAT32NE; break;
      case SampleFormat::i16: spec.format = PA_SAMPLE_S16NE; break;
      case SampleFormat::i32: spec.format = PA_SAMPLE_S32NE; break;
      default: return fail("unsupported sample format " + config.format_name);
    }
    if (!pa_sample_spec_valid(&spec)) return fail("invalid sample specification");
    auto* loop = connection_->loop();
    pa_threaded_mainloop_lock(loop);
    stream_ = pa_stream_new(connection_->context(), "Dictation", &spec, nullptr);
    if (!stream_) {
      std::string error = connection_->last_error();
      pa_threaded_mainloop_unlock(loop);
      return fail(error);
    }
    // Both callbacks get a bare this, which holds because the destructor clears them before the
    // object goes.
    pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
    pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
    // Blocks of about 20 ms, so the level and the live transcription stay current.
    pa_buffer_attr attr{};
    // The maximum value leaves a setting to the server; the three on the next line matter for
    // playback only.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    // At 48000 Hz in stereo f32, 20 ms is 960 frames of 8 bytes, so 7680 bytes.
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(20'000, &spec));
    // DONT_MOVE: a microphone that goes away ends the recording's stream (with its error)
    // instead of the server moving it silently to another device.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, device.id.c_str(), &attr, flags) < 0) {
      std::string error = connection_->last_error();
      pa_threaded_mainloop_unlock(loop);
      return fail(error);
    }
    for (;;) {
      const auto state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state)) {
        std::string error = connection_->last_error();
        pa_threaded_mainloop_unlock(loop);
        return fail(error);
      }
      pa_threaded_mainloop_wait(loop);
    }
    // From here on a failure goes to on_error; until now it was the return value of open. Set
    // under the lock, as on_state reads it on the loop's thread.
    ready_ = true;
    pa_threaded_mainloop_unlock(loop);
    return {};
  }

 private:
  static void on_state(pa_stream* s, void* data) {
    auto* self = static_cast<PulseStream*>(data);
    const auto state = pa_stream_get_state(s);
    if (self->ready_ && !PA_STREAM_IS_GOOD(state) && self->callbacks_.on_error) {
      self->callbacks_.on_error(self->connection_->last_error());
    }
    pa_threaded_mainloop_signal(self->connection_->loop(), 0);
  }

  static void on_read(pa_stream* s, std::size_t, void* data) {
    auto* self = static_cast<PulseStream*>(data);
    const void* bytes = nullptr;
    std::size_t n = 0;
    // Drains what has piled up, since one call may cover several fragments.
    while (pa_stream_readable_size(s) > 0) {
      if (pa_stream_peek(s, &bytes, &n) < 0) {
        if (self->callbacks_.on_error) self->callbacks_.on_error(self->connection_->last_error());
        return;
      }
      // The buffer is empty, so there is nothing to drop either.
      if (n == 0) return;
      // No pointer but a size is a hole in the recording: there are no samples to pass on, yet it
      // must be dropped, or the next peek would return it again.
      if (bytes) self->deliver(bytes, n);
      pa_stream_drop(s);
    }
  }

  template <class T>
  void deliver_as(const std::function<void(const T*, std::size_t)>& callback, const void* bytes,
                  std::size_t n) {
    if (!callback) return;
    // Counts single values, not frames: 3840 bytes of stereo i16 are 1920 values, 960 for each
    // channel.
    const std::size_t count = n / sizeof(T);
    // Data already aligned for T is passed on without a copy. Either way the pointer holds only
    // during the callback, as the fragment is dropped and aligned_ is reused afterwards.
    if (reinterpret_cast<std::uintptr_t>(bytes) % alignof(T) == 0) {
      callback(static_cast<const T*>(bytes), count);
      return;
    }
    // Sized in floats, rounded up: 10 bytes of i16 take 3 floats, which is 12 bytes.
    aligned_.resize((n + sizeof(float) - 1) / sizeof(float));
    std::memcpy(aligned_.data(), bytes, count * sizeof(T));
    callback(reinterpret_cast<const T*>(aligned_.data()), count);
  }

  void deliver(const void* bytes, std::size_t n) {
    switch (format_) {
      case SampleFormat::f32: deliver_as(callbacks_.on_f32, bytes, n); break;
      case SampleFormat::i16: deliver_as(callbacks_.on_i16, bytes, n); break;
      case SampleFormat::i32: deliver_as(callbacks_.on_i32, bytes, n); break;
      default: break;
    }
  }

  std::shared_ptr<PulseConnection> connection_;
  CaptureCallbacks callbacks_;
  SampleFormat format_;
  pa_stream* stream_ = nullptr;
  bool ready_ = false;
  std::vector<float> aligned_;
};

// Keeps one connection to the server for its queries and streams: a recording's start asks
// for the default source, its format and a stream, and a connection of its own for each
// (a loop thread, the socket, the handshake) held the main loop 10-20 ms at every press.
class PulseAudioInput final : public AudioInput {
 public:
  Result<std::vector<InputDevice>> input_devices() override {
    auto connection = shared_connection();
    if (!connection) return std::move(connection).take_error();
    auto& c = **connection;
    SourceQuery query{c.loop(), {}, {}, false};
    // run is false when the request cannot be sent; query.failed is set when the server answers
    // with an error.
    if (!c.run([&] { return pa_context_get_source_info_list(c.context(), on_source, &query); }) ||
        query.failed) {
      return fail(c.last_error());
    }
    return std::move(query.devices);
  }

  std::optional<InputDevice> default_input() override {
    auto connection = shared_connection();
    if (!connection) return std::nullopt;
    auto& c = **connection;
    struct ServerQuery {
      pa_threaded_mainloop* loop;
      std::string source;
    } server{c.loop(), {}};
    // This lookup gives only the default source's name, the next one its details. A failure leaves
    // the name empty, which the check below catches, so run's result is not needed.
    c.run([&] {
      return pa_context_get_server_info(
          c.context(),
          [](pa_context*, const pa_server_info* info, void* data) {
            auto* q = static_cast<ServerQuery*>(data);
            // The server's data lasts only for this call, so the name is copied.
            if (info && info->default_source_name) q->source = info->default_source_name;
            pa_threaded_mainloop_signal(q->loop, 0);
          },
          &server);
    });
    if (server.source.empty()) return std::nullopt;
    SourceQuery query{c.loop(), {}, {}, false};
    c.run([&] {
      return pa_context_get_source_info_by_name(c.context(), server.source.c_str(), on_source, &query);
    });
    // on_source sets spec for a monitor too, so an empty one means that no source came back.
    if (!query.spec) return std::nullopt;
    if (!query.devices.empty()) return query.devices.front();
    return InputDevice{server.source, server.source};  // the default is a monitor
  }

  Result<InputConfig> default_config(const InputDevice& device) override {
    auto connection = shared_connection();
    if (!connection) return std::move(connection).take_error();
    auto& c = **connection;
    SourceQuery query{c.loop(), {}, {}, false};
    c.run([&] {
      return pa_context_get_source_info_by_name(c.context(), device.id.c_str(), on_source, &query);
    });
    if (!query.spec) return fail(c.last_error());
    return config_for(*query.spec);
  }

  Result<std::unique_ptr<InputStream>> open_stream(const InputDevice& device,
                                                   const InputConfig& config,
                                                   CaptureCallbacks callbacks) override {
    auto connection = shared_connection();
    if (!connection) return std::move(connection).take_error();
    // config.format decides both the type asked of the server and the callback that gets the
    // samples.
    auto stream = std::make_unique<PulseStream>(std::move(connection).value(), std::move(callbacks),
                                                config.format);
    if (auto opened = stream->open(device, config); !opened) return std::move(opened).take_error();
    return std::unique_ptr<InputStream>(std::move(stream));
  }

 private:
  // The connection held, or a new one where there is none or the server dropped it.
  Result<std::shared_ptr<PulseConnection>> shared_connection() {
    // Held through connect as well, so two callers at once cannot open two connections; the second
    // waits and gets the first one's.
    std::lock_guard lock(mutex_);
    if (connection_ && connection_->ready()) return connection_;
    auto fresh = PulseConnection::connect();
    if (!fresh) return std::move(fresh).take_error();
    // The old connection closes here, or with the last stream that still shares it.
    connection_ = std::move(fresh).value();
    return connection_;
  }

  std::mutex mutex_;
  std::shared_ptr<PulseConnection> connection_;
};

}  // namespace

std::shared_ptr<AudioInput> system_audio_input() { return std::make_shared<PulseAudioInput>(); }

}  // namespace velmora::devices
