#pragma once
// The compiled-in application configuration and the context the shell is built from.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/desktop/config/access.hpp"
#include "apps/desktop/config/assets.hpp"
#include "core/common/result.hpp"

namespace velmora::config {

// Identity. Modules that repeat one of these (window titles, tray tooltip, credential
// service, the version the settings page shows) keep their own constant in step.
inline constexpr std::string_view kProductName = "Velmora";
inline constexpr std::string_view kVersion = "0.1.2";
inline constexpr std::string_view kIdentifier = "dev.brannock.mirel";

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "font-src 'self' data:; object-src 'none'; connect-src 'self' ipc: http://ipc.localhost";
inline constexpr std::string_view kDevelopmentPolicy =
    "default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; font-src 'self' data:; object-src 'none'; "
    "connect-src 'self' ipc: http://ipc.localhost ws://localhost:1420 http://localhost:1420";

inline constexpr std::string_view kUpdateEndpoint = "https://download.brannock.dev/latest-{{target}}.json";
// base64 of the minisign public-key file (comment line and key line) the packages are signed with.
inline constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQjc0OEI0OUZEOEJCREE1QwpSV1JjMnJ2WW43Ukl0M1djbGJW"
    "eVgvUG1iWWs2WEJIS3dSN0tTVGxiSVZsdDdZZUppSmgrQm1sdwo=";
// The feedback intake's address and access token belong to the page, which is built with
// them: the cache variables VELMORA_FEEDBACK_ENDPOINT and VELMORA_FEEDBACK_API_KEY
// (config/CMakeLists.txt). The native side keeps no copy.

inline constexpr std::string_view kDevUrl = "http://localhost:1420/";
inline constexpr std::string_view kFrontendDist = "../dist";

struct WindowConfig {
  std::string label;
  std::string url;
  std::string title;
  int width = 800;  // inner size, logical pixels
  int height = 600;
  std::optional<int> min_width, min_height, max_width, max_height;
  std::optional<int> x, y;
  bool center = false;
  bool visible = true;
  bool create = true;
  bool focus = true;
  bool focusable = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool shadow = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
  bool incognito = false;
};

struct Url {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;
};
Result<Url> parse_url(std::string_view text);

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;  // pre-release, without the "-"
  bool operator==(const SemVer&) const = default;
};
Result<SemVer> parse_semver(std::string_view text);

struct SecurityConfig {
  std::string csp;
  std::string dev_csp;
};

struct BuildConfig {
  Url dev_url;
  std::string frontend_dist;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  BuildConfig build;
  std::vector<std::string> bundle_icons;
  nlohmann::ordered_json plugins;  // "updater": {"endpoints", "pubkey", "windows": {"installMode"}}
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string code_name;
};

struct WindowIcon {
  int size = 0;  // square, pixels
  std::span<const unsigned char> png;
};

// The application icon at the given large-icon size (0 or less counts as 32): the
// embedded image of that size, else the next larger one, else the largest.
Result<WindowIcon> load_default_window_icon(int large_icon_size);
inline constexpr std::string_view kIconWarning =
    "failed to load the default window icon from the application icon resource: {}";

struct AppContext {
  AppConfig config;
  AssetProvider assets;
  // The shell warns with kIconWarning and the failure when there is no icon.
  Result<WindowIcon> default_window_icon = fail("not loaded");
  PackageInfo package;
  AccessAuthority authority;  // carries the permission manifests
};

// The shell's warning (kIconWarning, target "mirel_lib") when the context has no default
// window icon; run once logging is set up.
void warn_if_no_window_icon(const AppContext& context);

// Builds the whole context from constants; fails only when a constant is broken.
Result<AppContext> generate_context(AssetProvider assets, int large_icon_size = 32);
Result<AppContext> run_context_builder(AssetProvider assets);

// Runs `run_context_builder` on a thread of its own with an 8 MiB stack and waits for it.
// A thread that cannot start ends the process with "unable to create thread with 8MiB
// stack: …"; a failed build writes one line to standard error and exits with code 101.
AppContext build_context_on_config_thread(AssetProvider assets);

inline constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;

// Runs `body` on a new thread with the given stack size and waits for it; fails with the
// system's error when the thread cannot be started.
Status run_on_thread_with_stack(std::size_t stack_size, const char* name, const std::function<void()>& body);

}  // namespace velmora::config
