#pragma once
// What the shell is built from: the compiled-in application configuration.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/result.hpp"
#include "shell/window.hpp"

namespace velmora::shell {

// The embedded page's origin: every window loads its page from here.
inline constexpr std::string_view kAssetScheme = "velmora";
inline constexpr std::string_view kLocalOrigin = "velmora://localhost";

struct AssetResponse {
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string public_key;  // minisign public key (base64 text)
};

struct Context {
  std::string identifier;
  std::string product_name;
  std::string version;
  std::vector<WindowOptions> windows;  // created hidden or shown as configured, before set-up
  std::string default_icon_png;        // empty: the configuration has none
  UpdaterSettings updater;
  // Serves one request of a window for `request_uri` (the full address) from `origin`.
  std::function<Result<AssetResponse>(std::string_view request_uri, std::string_view origin)> serve_asset;
  // Ok when `command` is allowed for that window and the page it shows now; else the
  // refusal text.
  std::function<Status(std::string_view command, std::string_view window, std::string_view page_url)> check_access;
};

}  // namespace velmora::shell
