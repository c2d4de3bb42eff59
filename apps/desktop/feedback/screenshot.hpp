#pragma once
// The feedback screenshot: the monitor under the pointer as a 32-bit top-down BMP file.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velmora::shell {
struct Shot;
}

namespace velmora::feedback {

inline constexpr std::size_t kBmpHeaderSize = 54;

// The file for `pixels` (width × height × 4 bytes, rows top-down, kept as they are).
std::vector<std::uint8_t> encode_bmp(std::int32_t width, std::int32_t height, std::span<const std::uint8_t> pixels);

// The BMP of the monitor under the pointer, or nothing when the screen cannot be read.
std::optional<std::vector<std::uint8_t>> capture_screen();

// Takes the stored screenshot out, leaving nothing; empty when there is none.
std::vector<std::uint8_t> take_screenshot(shell::Shot& shot);

}  // namespace velmora::feedback
