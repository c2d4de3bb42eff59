#include "shell/devices/linux/portal_screenshot.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "shell/devices/linux/gobject_ptr.hpp"
#include "shell/devices/linux/portal_request.hpp"

namespace velmora::devices {
namespace {

// The portal may first ask the user; past this the feedback goes on without a picture.
constexpr auto kAnswerWait = std::chrono::seconds(30);
// The answer of the portal, handed from the main loop to the thread that waits for it.
struct Waited {
  std::mutex lock;
  std::condition_variable answered;
  std::optional<portal::Answer> answer;
};

std::optional<portal::Answer> ask_for_screenshot() {
  auto waited = std::make_shared<Waited>();
  glib::GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  portal::ask(bus.get(),
              {"org.freedesktop.portal.Screenshot", "Screenshot",
               [](GVariantBuilder& options) {
                 g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
                 return g_variant_new("(sa{sv})", "", &options);
               },
               kAnswerWait},
              [waited](portal::Answer answer) {
                std::lock_guard hold(waited->lock);
                waited->answer = std::move(answer);
                waited->answered.notify_all();
              });
  std::unique_lock hold(waited->lock);
  // The request ends itself by its limit; a little more for a main loop that is slow to say so.
  waited->answered.wait_for(hold, kAnswerWait + std::chrono::seconds(5), [&] { return waited->answer.has_value(); });
  return std::move(waited->answer);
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
  auto answer = ask_for_screenshot();
  if (!answer || answer->outcome != portal::Outcome::granted) return std::nullopt;
  const gchar* uri = nullptr;
  if (!g_variant_lookup(answer->results.get(), "uri", "&s", &uri) || !uri) return std::nullopt;
  glib::GFree<gchar> path(g_filename_from_uri(uri, nullptr, nullptr));
  if (!path) return std::nullopt;
  glib::GObjectPtr<GdkPixbuf> picture(gdk_pixbuf_new_from_file(path.get(), nullptr));
  if (!picture) return std::nullopt;
  if (monitor && desktop)
    monitor = monitor_in_picture(*monitor, *desktop, gdk_pixbuf_get_width(picture.get()),
                                 gdk_pixbuf_get_height(picture.get()));
  return pixels_of(picture.get(), monitor);
}

}  // namespace velmora::devices
