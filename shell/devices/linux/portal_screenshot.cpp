#include "shell/devices/linux/portal_screenshot.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <atomic>
#include <string>

#include "shell/devices/linux/bus_subscription.hpp"
#include "shell/devices/linux/gobject_ptr.hpp"

namespace velmora::devices {
namespace {

constexpr char kPortal[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
// The portal may first ask the user; past this the feedback goes on without a picture.
constexpr guint kAnswerWaitMs = 30'000;

struct VariantDeleter {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;

struct SourceDeleter {
  void operator()(GSource* s) const {
    g_source_destroy(s);
    g_source_unref(s);
  }
};
using SourcePtr = std::unique_ptr<GSource, SourceDeleter>;

struct MainContextDeleter {
  void operator()(GMainContext* c) const { g_main_context_unref(c); }
};

// The calling thread's own main context, current while this lives.
class OwnContext {
 public:
  OwnContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_.get()); }
  ~OwnContext() { g_main_context_pop_thread_default(context_.get()); }
  GMainContext* get() const { return context_.get(); }

 private:
  std::unique_ptr<GMainContext, MainContextDeleter> context_;
};

struct Answer {
  bool done = false;
  guint32 response = 2;
  std::string uri;
};

// The request object the portal makes for a handle token, as its documentation names it.
std::string request_path(GDBusConnection* bus, const std::string& token) {
  std::string sender = g_dbus_connection_get_unique_name(bus) + 1;  // without the ':'
  for (char& c : sender)
    if (c == '.') c = '_';
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters, gpointer data) {
  auto* answer = static_cast<Answer*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
  GVariant* results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &answer->response, &results);
  VariantPtr owned(results);
  const gchar* uri = nullptr;
  if (g_variant_lookup(results, "uri", "&s", &uri) && uri) answer->uri = uri;
  answer->done = true;
}

std::optional<ScreenImage> pixels_of(GdkPixbuf* picture, std::optional<MonitorRect> monitor) {
  const int width = gdk_pixbuf_get_width(picture), height = gdk_pixbuf_get_height(picture);
  const MonitorRect area = monitor.value_or(MonitorRect{0, 0, width, height, true});
  if (area.width <= 0 || area.height <= 0 || area.x < 0 || area.y < 0 || std::int64_t{area.x} + area.width > width ||
      std::int64_t{area.y} + area.height > height)
    return std::nullopt;
  if (gdk_pixbuf_get_colorspace(picture) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(picture) != 8)
    return std::nullopt;
  const int channels = gdk_pixbuf_get_n_channels(picture);
  const int stride = gdk_pixbuf_get_rowstride(picture);
  const guchar* rows = gdk_pixbuf_read_pixels(picture);
  ScreenImage image;
  image.width = area.width;
  image.height = area.height;
  image.pixels.assign(static_cast<std::size_t>(area.width) * static_cast<std::size_t>(area.height) * 4, 0);
  for (std::int32_t y = 0; y < area.height; ++y) {
    const guchar* from = rows + static_cast<std::ptrdiff_t>(area.y + y) * stride + static_cast<std::ptrdiff_t>(area.x) * channels;
    std::uint8_t* to = image.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(area.width) * 4;
    for (std::int32_t x = 0; x < area.width; ++x, from += channels, to += 4) {
      to[0] = from[2];  // blue, green, red
      to[1] = from[1];
      to[2] = from[0];
      to[3] = 0xff;  // the screen is opaque, whatever the picture file says
    }
  }
  return image;
}

// `value` of `from` units in `to` units, rounded.
std::int64_t rescaled(std::int64_t value, std::int64_t from, std::int64_t to) {
  const std::int64_t scaled = value * to;
  return (scaled >= 0 ? scaled + from / 2 : scaled - from / 2) / from;
}

}  // namespace

MonitorRect monitor_in_picture(const MonitorRect& monitor, const MonitorRect& desktop, std::int32_t width,
                               std::int32_t height) {
  if (desktop.width <= 0 || desktop.height <= 0) return monitor;
  // Both edges scaled, so that monitors side by side stay side by side in the picture.
  const std::int64_t left = rescaled(std::int64_t{monitor.x} - desktop.x, desktop.width, width);
  const std::int64_t right = rescaled(std::int64_t{monitor.x} + monitor.width - desktop.x, desktop.width, width);
  const std::int64_t top = rescaled(std::int64_t{monitor.y} - desktop.y, desktop.height, height);
  const std::int64_t bottom = rescaled(std::int64_t{monitor.y} + monitor.height - desktop.y, desktop.height, height);
  return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), static_cast<std::int32_t>(right - left),
          static_cast<std::int32_t>(bottom - top), monitor.primary};
}

std::optional<ScreenImage> capture_through_portal(std::optional<MonitorRect> monitor, std::optional<MonitorRect> desktop) {
  OwnContext context;
  glib::GErrorPtr error;
  // A connection of our own: its signals come to this thread's context alone.
  glib::GFree<gchar> address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!address) return std::nullopt;
  glib::GObjectPtr<GDBusConnection> bus(g_dbus_connection_new_for_address_sync(
      address.get(), static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out()));
  if (!bus) return std::nullopt;

  static std::atomic<unsigned> requests{0};
  const std::string token = "velmora" + std::to_string(++requests);
  Answer answer;
  // Listening before the call: the answer may come before the call's reply.
  glib::BusSubscription listening(bus.get(), kPortal, "org.freedesktop.portal.Request", "Response",
                                  request_path(bus.get(), token).c_str(), &on_response, &answer);

  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
  VariantPtr reply(g_dbus_connection_call_sync(bus.get(), kPortal, kPortalPath, "org.freedesktop.portal.Screenshot",
                                               "Screenshot", g_variant_new("(sa{sv})", "", &options),
                                               G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
  if (!reply) return std::nullopt;
  const gchar* handle = nullptr;
  g_variant_get(reply.get(), "(&o)", &handle);
  // A portal older than handle tokens names its own request object.
  if (handle && request_path(bus.get(), token) != handle) {
    listening = glib::BusSubscription(bus.get(), kPortal, "org.freedesktop.portal.Request", "Response", handle,
                                      &on_response, &answer);
  }

  bool given_up = false;
  const SourcePtr limit(g_timeout_source_new(kAnswerWaitMs));
  g_source_set_callback(
      limit.get(),
      +[](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &given_up, nullptr);
  g_source_attach(limit.get(), context.get());
  while (!answer.done && !given_up) g_main_context_iteration(context.get(), TRUE);
  listening = {};
  if (!answer.done || answer.response != 0 || answer.uri.empty()) return std::nullopt;

  glib::GFree<gchar> path(g_filename_from_uri(answer.uri.c_str(), nullptr, nullptr));
  if (!path) return std::nullopt;
  glib::GObjectPtr<GdkPixbuf> picture(gdk_pixbuf_new_from_file(path.get(), nullptr));
  if (!picture) return std::nullopt;
  if (monitor && desktop)
    monitor = monitor_in_picture(*monitor, *desktop, gdk_pixbuf_get_width(picture.get()),
                                 gdk_pixbuf_get_height(picture.get()));
  return pixels_of(picture.get(), monitor);
}

}  // namespace velmora::devices
