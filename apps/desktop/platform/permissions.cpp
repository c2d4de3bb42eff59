/*
 * Answers whether the microphone may be used and opens the desktop's settings for it.
 * microphone_consent asks a ConsentReader for each place in turn and looks for a denial; the
 * reader used by default has no values, so with it the answer is granted. probe_microphone first
 * opens the device for a moment, so a failure to start is reported before consent is looked at.
 */
#include "apps/desktop/platform/permissions.hpp"

#include <thread>

#include "apps/desktop/dictation/dictation.hpp"
#include "core/audio/recorder.hpp"
#include "core/unicode/unicode.hpp"
#include "shell/app.hpp"
#include "shell/opener.hpp"

namespace velmora::platform {
namespace {

class NoConsentValues final : public ConsentReader {
 public:
  std::optional<std::u16string> read(const ConsentPlace&) override { return std::nullopt; }
};

bool is_deny(std::string_view text) {
  constexpr std::string_view deny = "deny";
  // Equal lengths are required, so "denied" or "deny " does not count as a denial.
  if (text.size() != deny.size()) return false;
  for (std::size_t i = 0; i < deny.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != deny[i]) return false;
  }
  return true;
}

}  // namespace

const char* permission_text(PermissionState state) {
  switch (state) {
    case PermissionState::granted: return "granted";
    case PermissionState::denied: return "denied";
    case PermissionState::undetermined: return "undetermined";
    case PermissionState::unknown: return "unknown";
  }
  // Reached only by a value outside the enumerators.
  return "unknown";
}

nlohmann::ordered_json to_json(const PermissionStatus& status) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["microphone"] = permission_text(status.microphone);
  out["accessibility"] = permission_text(status.accessibility);
  return out;
}

ConsentReader& system_consent_reader() {
  static NoConsentValues reader;
  return reader;
}

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t unit = text[i];
    // A high surrogate followed by a low one makes one code point: D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = U+1F600. The bounds check comes before text[i + 1] is read, so a high
    // surrogate at the end is unpaired and gets replaced.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      unicode::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      unicode::append_utf8(out, unicode::kReplacement);
    } else {
      unicode::append_utf8(out, unit);
    }
  }
  return out;
}

PermissionState microphone_consent(ConsentReader& reader) {
  for (const auto& place : kConsentPlaces) {
    const auto value = reader.read(place);
    // A text that does not fit the buffer with its terminator is a failed read.
    if (!value || value->size() + 1 > kConsentBufferUnits) continue;
    if (is_deny(utf16_to_utf8(*value))) return PermissionState::denied;
  }
  return PermissionState::granted;
}

PermissionStatus permissions() { return PermissionStatus{microphone_consent(), PermissionState::granted}; }

Result<PermissionState> probe_microphone(shell::App& app) {
  const auto device = dictation::current_settings(app).microphone;
  {
    // The inner scope ends the capture before the consent is read; a recorder that fails to start
    // returns its error without the wait.
    auto recorder = audio::Recorder::start(app.state<dictation::Dictation>().audio_input, device);
    if (!recorder) return recorder.take_error();
    std::this_thread::sleep_for(std::chrono::milliseconds(kProbeMilliseconds));
  }  // dropping the recorder stops the capture and discards the samples
  return microphone_consent();
}

Status open_permission(shell::App& app, const std::string& kind) {
  if (kind != "microphone") return fail("unknown permission");
  return app.opener().open_uri(std::string(kMicrophoneSettingsUri));
}

}  // namespace velmora::platform
