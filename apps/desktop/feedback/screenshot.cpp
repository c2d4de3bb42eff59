/*
 * Captures the monitor under the pointer, wraps its pixels in a BMP header and hands a stored
 * picture out once. The header is written by hand at fixed offsets into a zeroed buffer.
 */
#include "apps/desktop/feedback/screenshot.hpp"

#include <cstring>

#include "shell/devices/screen_capture.hpp"
#include "shell/feedback_shot.hpp"

namespace velmora::feedback {
namespace {

// BMP numbers are little-endian whatever the host: 0x1234 is stored as 34 12.
void put16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::vector<std::uint8_t> encode_bmp(std::int32_t width, std::int32_t height, std::span<const std::uint8_t> pixels) {
  std::vector<std::uint8_t> file(kBmpHeaderSize + pixels.size(), 0);
  std::uint8_t* h = file.data();
  h[0] = 'B';
  h[1] = 'M';
  put32(h + 2, static_cast<std::uint32_t>(file.size()));
  put32(h + 10, kBmpHeaderSize);
  // The size of the info header alone; with the 14-byte file header before it, pixels start at 54.
  put32(h + 14, 40);
  put32(h + 18, static_cast<std::uint32_t>(width));
  put32(h + 22, static_cast<std::uint32_t>(-height));  // negative: rows run top-down
  put16(h + 26, 1);
  put16(h + 28, 32);
  // Compression, image size, resolutions and colour counts stay 0.
  if (!pixels.empty()) std::memcpy(h + kBmpHeaderSize, pixels.data(), pixels.size());
  return file;
}

std::optional<std::vector<std::uint8_t>> capture_screen() {
  auto image = devices::capture_monitor_under_pointer();
  if (!image) return std::nullopt;
  return encode_bmp(image->width, image->height, image->pixels);
}

std::vector<std::uint8_t> take_screenshot(shell::Shot& shot) {
  auto taken = shot.bmp.with([](std::optional<std::vector<std::uint8_t>>& stored) {
    auto out = std::move(stored);
    // A moved-from optional still holds a value, so without this reset a second call would return
    // an emptied picture as if one were stored.
    stored.reset();
    return out;
  });
  return taken ? std::move(*taken) : std::vector<std::uint8_t>{};
}

}  // namespace velmora::feedback
