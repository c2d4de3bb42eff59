/*
 * Translates the application context into the shell's own structures. Plain settings are copied
 * once, while asset serving and access checks become callbacks that consult the shared context on
 * each call.
 */
#include "apps/desktop/config/shell_context.hpp"

namespace velmora::config {

shell::WindowOptions to_window_options(const WindowConfig& w) {
  shell::WindowOptions o;
  o.label = w.label;
  o.url = w.url;
  o.title = w.title;
  o.width = w.width;
  o.height = w.height;
  // A minimum size needs both dimensions; if just one is set, neither is passed on.
  if (w.min_width && w.min_height) o.min_size = std::pair{*w.min_width, *w.min_height};
  o.center = w.center;
  o.resizable = w.resizable;
  o.visible = w.visible;
  o.transparent = w.transparent;
  o.decorations = w.decorations;
  o.always_on_top = w.always_on_top;
  o.focused = w.focus;
  o.focusable = w.focusable;
  o.all_workspaces = w.visible_on_all_workspaces;
  o.skip_taskbar = w.skip_taskbar;
  o.shadow = w.shadow;
  return o;
}

shell::Context to_shell_context(std::shared_ptr<const AppContext> context) {
  shell::Context out;
  const AppConfig& config = context->config;
  out.identifier = config.identifier;
  out.product_name = config.product_name;
  out.version = config.version;
  for (const WindowConfig& w : config.windows) out.windows.push_back(to_window_options(w));
  // A failed icon load is tolerated and leaves the icon bytes empty.
  if (context->default_window_icon.ok()) {
    const auto& png = context->default_window_icon->png;
    out.default_icon_png.assign(reinterpret_cast<const char*>(png.data()), png.size());
  }
  // at() throws on a missing key, so the updater section with its endpoints and public key is
  // required.
  const auto& updater = config.plugins.at("updater");
  for (const auto& endpoint : updater.at("endpoints")) out.updater.endpoints.push_back(endpoint.get<std::string>());
  out.updater.public_key = updater.at("pubkey").get<std::string>();

  // Capturing the shared pointer by value keeps the context alive for as long as the shell holds
  // this callback.
  out.serve_asset = [context](std::string_view request_uri,
                              std::string_view origin) -> Result<shell::AssetResponse> {
    auto served = serve_asset(context->assets, request_uri, origin, context->config.security.csp);
    if (!served) return std::move(served).take_error();
    return shell::AssetResponse{std::move(served->content_type), std::move(served->headers),
                                std::move(served->body)};
  };
  // The page's origin is classified anew on each call, so the decision follows the URL passed in.
  out.check_access = [context](std::string_view command, std::string_view window,
                               std::string_view page_url) {
    return check_access(context->authority, command, window, classify_origin(page_url));
  };
  return out;
}

}  // namespace velmora::config
