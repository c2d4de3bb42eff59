#pragma once
// The microphone consent and the permission commands of the onboarding and settings views.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/common/result.hpp"

namespace velmora::shell {
class App;
}

namespace velmora::platform {

enum class PermissionState { granted, denied, undetermined, unknown };
const char* permission_text(PermissionState state);  // "granted", "denied", ...

struct PermissionStatus {
  PermissionState microphone = PermissionState::granted;
  PermissionState accessibility = PermissionState::granted;
};
nlohmann::ordered_json to_json(const PermissionStatus& status);  // {"microphone", "accessibility"}

// Where a consent value may be kept, in the order they are read.
enum class ConsentRoot { machine, user };
struct ConsentPlace {
  ConsentRoot root;
  std::string_view key;
};
inline constexpr std::string_view kConsentKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\microphone";
inline constexpr std::string_view kConsentKeyNonPackaged =
    "Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\microphone\\NonPackaged";
inline constexpr std::array<ConsentPlace, 3> kConsentPlaces{{
    {ConsentRoot::machine, kConsentKey},
    {ConsentRoot::user, kConsentKey},
    {ConsentRoot::user, kConsentKeyNonPackaged},
}};
// Room for the text value, terminating zero included, in UTF-16 units.
inline constexpr std::size_t kConsentBufferUnits = 32;

// Reads the text value "Value" of one place, as UTF-16 units without a terminator; none when
// the key or value is missing or not text.
class ConsentReader {
 public:
  virtual ~ConsentReader() = default;
  virtual std::optional<std::u16string> read(const ConsentPlace& place) = 0;
};

// This desktop keeps no consent value: every place reads as missing.
ConsentReader& system_consent_reader();

// Denied when a place holds "deny" (ASCII case ignored); granted otherwise, also when nothing
// can be read. The first place that says deny wins.
PermissionState microphone_consent(ConsentReader& reader = system_consent_reader());

// UTF-16 to UTF-8, unpaired surrogates as U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

// Commands.
PermissionStatus permissions();
// Opens the chosen microphone (or the default one) for 300 ms on the calling thread, then
// answers the consent; the recorder's start failure otherwise. Blocking.
Result<PermissionState> probe_microphone(shell::App& app);
inline constexpr int kProbeMilliseconds = 300;
// "microphone" opens the desktop's sound input settings; any other kind is refused.
Status open_permission(shell::App& app, const std::string& kind);
// The address the opener is given for the microphone settings.
inline constexpr std::string_view kMicrophoneSettingsUri = "settings://sound/input";

}  // namespace velmora::platform
