#pragma once
// The self-update service: reads the update feed for this platform, weighs its version
// against the running one, downloads the package, checks its minisign signature against the
// configured key and puts it in place of the program file. The check and install flows that
// drive it live with the program's updater.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/result.hpp"
#include "shell/context.hpp"

namespace velmora::shell {

// The feed's name for this build's platform; it fills "{{target}}" in the endpoints.
inline constexpr std::string_view kUpdateTarget = "linux-x86_64";
inline constexpr std::string_view kNoEndpoints = "Updater does not have any endpoints set.";
inline constexpr std::string_view kNoValidRelease = "Could not fetch a valid release JSON from the remote";
// A manifest is a few hundred bytes, its release notes a few kilobytes; this leaves room for
// very long notes and still keeps a hostile answer small.
inline constexpr std::size_t kMaxFeedBytes = 256 * 1024;
// The manifest itself nests three levels.
inline constexpr std::size_t kMaxFeedDepth = 64;

// Refusals of a package. The signature's trusted comment says what was signed, in fields
// separated by spaces: "version:X.Y.Z target:NAME".
inline constexpr std::string_view kNotHttps = "the update's address is not https";
inline constexpr std::string_view kUnnamedSignature = "the signature does not name a version and platform";
inline constexpr std::string_view kOtherVersion = "the signature is for another version";
inline constexpr std::string_view kOtherTarget = "the signature is for another platform";
inline constexpr std::string_view kNotNewer = "the update is not newer than this version";

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers
  std::string build;             // build metadata, ignored when comparing
};
// "1.2.3", "v1.2.3", "1.2.3-beta.1+abc".
Result<Version> parse_version(std::string_view text);
std::string to_string(const Version& version);
// Semantic-version precedence: negative, zero or positive.
int compare(const Version& a, const Version& b);

// What a feed offers this platform.
struct Release {
  std::string version;  // as the service writes it out
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;  // base64 of the minisign signature file
};
// The release a manifest names for `target`: its "platforms" entry, or the top-level
// "url" and "signature" when there is no "platforms". A text past kMaxFeedBytes or nested
// past kMaxFeedDepth is no valid manifest.
Result<Release> parse_manifest(std::string_view json_text, std::string_view target);

class Updater {
 public:
  // Updates replace the running program's file.
  Updater(UpdaterSettings settings, std::string current_version);

  const UpdaterSettings& settings() const { return settings_; }
  const std::string& current_version() const { return version_; }
  const std::filesystem::path& program() const { return program_; }
  // The file an update replaces (the running program's unless told otherwise).
  void install_to(std::filesystem::path program) { program_ = std::move(program); }

  // A newer release, or nothing when the feed has none for this version.
  Result<std::optional<Release>> check() const;
  // Downloads the release, verifies it, and replaces the program file in one step; the file
  // is left untouched on any failure. The package and every redirect must be https (plain
  // http only to 127.0.0.1, for tests); its signature must name the release's version, this
  // platform, and a version newer than the running one.
  Status download_and_install(const Release& release) const;

 private:
  UpdaterSettings settings_;
  std::string version_;
  std::filesystem::path program_;
};

}  // namespace velmora::shell
