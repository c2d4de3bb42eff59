#pragma once
// One command line from a test program's standard input, for the probes that a test drives
// line by line through a GLib watch.
#include <glib.h>

#include <optional>
#include <string>

namespace velmora::e2e {

// The next line without its line ending; nothing once the input has ended or failed.
inline std::optional<std::string> read_stdin_line(GIOChannel* channel) {
  gchar* raw = nullptr;
  gsize length = 0;
  if (g_io_channel_read_line(channel, &raw, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) return std::nullopt;
  std::string line(raw, length);
  g_free(raw);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

}  // namespace velmora::e2e
