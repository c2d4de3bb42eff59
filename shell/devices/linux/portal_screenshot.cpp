#include "shell/devices/linux/portal_screenshot.hpp"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "shell/devices/linux/gobject_ptr.hpp"
#include "shell/devices/linux/portal_request.hpp"
#include "shell/devices/linux/wayland_ptr.hpp"

namespace velmora::devices {
namespace {

// The portal may first ask the user; past this the feedback goes on without a picture.
constexpr auto kAnswerWait = std::chrono::seconds(30);
// Far beyond the picture of any desktop, saved losslessly: several 8K monitors take less.
constexpr std::uintmax_t kMaxPictureBytes = 256u << 20;

bool later(const timespec& a, const timespec& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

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

// The picture file the portal named, read through one descriptor: a regular file (no link, no
// device or pipe), not larger than kMaxPictureBytes. A file the portal made for this request
// (ours, not linked anywhere else, changed after `asked`) is removed once read: GNOME's back
// end saves each screenshot into the user's pictures folder. The file system stamps a file
// with a clock that lags the precise one a little, so a file made before the request never
// passes for one made after it.
std::optional<std::string> take_picture_file(const std::string& uri, const timespec& asked) {
  glib::GFree<gchar> path(g_filename_from_uri(uri.c_str(), nullptr, nullptr));
  if (!path) return std::nullopt;
  const int fd = ::open(path.get(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const wayland::UniqueFd file(fd);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const bool made_for_us = info.st_uid == ::geteuid() && info.st_nlink == 1 && later(info.st_ctim, asked);
  const auto remove = [&] {
    struct stat there {};
    if (made_for_us && ::lstat(path.get(), &there) == 0 && there.st_dev == info.st_dev && there.st_ino == info.st_ino)
      ::unlink(path.get());
  };
  if (static_cast<std::uintmax_t>(info.st_size) > kMaxPictureBytes) {
    remove();
    return std::nullopt;
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || bytes.size() + static_cast<std::size_t>(n) > kMaxPictureBytes) {
      if (n != 0) bytes.clear();
      break;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  remove();
  if (bytes.empty()) return std::nullopt;
  return bytes;
}

glib::GObjectPtr<GdkPixbuf> decode_picture(const std::string& bytes) {
  glib::GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  const bool written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()),
                                               bytes.size(), nullptr);
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
  if (!written || !closed) return {};
  return glib::GObjectPtr<GdkPixbuf>::ref(gdk_pixbuf_loader_get_pixbuf(loader.get()));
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
  timespec asked {};
  ::clock_gettime(CLOCK_REALTIME, &asked);
  auto answer = ask_for_screenshot();
  if (!answer || answer->outcome != portal::Outcome::granted) return std::nullopt;
  const gchar* uri = nullptr;
  if (!g_variant_lookup(answer->results.get(), "uri", "&s", &uri) || !uri) return std::nullopt;
  const auto bytes = take_picture_file(uri, asked);
  if (!bytes) return std::nullopt;
  const auto picture = decode_picture(*bytes);
  if (!picture) return std::nullopt;
  if (monitor && desktop)
    monitor = monitor_in_picture(*monitor, *desktop, gdk_pixbuf_get_width(picture.get()),
                                 gdk_pixbuf_get_height(picture.get()));
  return pixels_of(picture.get(), monitor);
}

}  // namespace velmora::devices
