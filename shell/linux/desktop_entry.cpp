/*
 * Puts a desktop entry and its icon under the user's data directory, for a program that has no
 * entry in the system data directories. write_desktop_entry looks through the system directories
 * first, then writes the icon and last the entry, so a failed icon write leaves the entry
 * unwritten. Both writes compare the bytes on disk first, so a repeated start with the same
 * content changes nothing.
 */
#include "shell/linux/desktop_entry.hpp"

#include <fstream>
#include <sstream>

#include <glib.h>

#include "shell/autostart.hpp"
#include "shell/kv_store.hpp"

namespace velmora::shell {
namespace {

// A file that cannot be opened reads as empty text, so write_if_changed sees it as different from
// any content that is not empty.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes `content` unless the file holds it already.
Status write_if_changed(const std::filesystem::path& path, const std::string& content) {
  // A failed existence check counts as "no file" and goes on to the write; create_directories then
  // sets the code anew.
  std::error_code ec;
  if (std::filesystem::exists(path, ec) && read_all(path) == content) return {};
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail(ec.message());
  return write_file_atomically(path, content);
}

// The size a PNG says it has (its IHDR chunk), as the icon theme's folder name ("128x128").
std::string png_size_folder(const std::string& png) {
  // 24 bytes reach just past the height: the signature takes 8, the chunk's length and type 8,
  // width and height 4 each.
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {};
  const auto be32 = [&](std::size_t at) {
    // The step through unsigned char matters where char is signed: 0x80 would widen to 0xFFFFFF80
    // and overwrite the higher bytes. Bytes 00 00 00 80 give 128.
    return (static_cast<unsigned>(static_cast<unsigned char>(png[at])) << 24) |
           (static_cast<unsigned>(static_cast<unsigned char>(png[at + 1])) << 16) |
           (static_cast<unsigned>(static_cast<unsigned char>(png[at + 2])) << 8) |
           static_cast<unsigned>(static_cast<unsigned char>(png[at + 3]));
  };
  return std::to_string(be32(16)) + "x" + std::to_string(be32(20));
}

}  // namespace

DesktopEntryPlaces default_desktop_entry_places() {
  DesktopEntryPlaces places;
  places.user_data = g_get_user_data_dir();
  for (const gchar* const* dir = g_get_system_data_dirs(); dir && *dir; ++dir) places.system_data.emplace_back(*dir);
  return places;
}

std::string desktop_entry_text(const std::string& name, const std::string& identifier,
                               const std::filesystem::path& program) {
  std::string entry = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
  entry += "Name=" + name + "\n";
  // An icon theme name without folder or extension; it matches the "<identifier>.png" that
  // write_desktop_entry stores.
  entry += "Icon=" + identifier + "\n";
  entry += "Exec=" + desktop_exec_line(program, {}) + "\n";
  entry += "Terminal=false\n";
  entry += "StartupWMClass=" + name + "\n";
  return entry;
}

Result<std::filesystem::path> write_desktop_entry(const DesktopEntryPlaces& places, const std::string& name,
                                                  const std::string& identifier, const std::filesystem::path& program,
                                                  const std::string& icon_png) {
  const std::string file = identifier + ".desktop";
  std::error_code ec;
  for (const auto& dir : places.system_data)
    if (std::filesystem::exists(dir / "applications" / file, ec)) return std::filesystem::path();
  const auto size = png_size_folder(icon_png);
  // Bytes that are no PNG, an empty string included, skip the icon but not the entry.
  if (!size.empty()) {
    auto icon = write_if_changed(places.user_data / "icons" / "hicolor" / size / "apps" / (identifier + ".png"), icon_png);
    if (!icon) return std::move(icon).take_error();
  }
  const auto path = places.user_data / "applications" / file;
  auto written = write_if_changed(path, desktop_entry_text(name, identifier, program));
  if (!written) return std::move(written).take_error();
  return path;
}

}  // namespace velmora::shell
