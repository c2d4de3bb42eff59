#pragma once
// The desktop clipboard: text or an image, read, written and cleared. Main thread only (the
// desktop's clipboard lives in its event loop); workers post to the main thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/common/result.hpp"

namespace velmora::devices {

struct ClipboardImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width × height × 4, rows top to bottom
  bool operator==(const ClipboardImage&) const = default;
};

Status set_clipboard_text(std::string_view text);
Result<std::string> clipboard_text();
Result<ClipboardImage> clipboard_image();
Status set_clipboard_image(const ClipboardImage& image);
Status clear_clipboard();
// Hands what this program has put on the clipboard to the desktop's clipboard manager, so it
// stays there after the program ends; fails when no manager runs or it does not answer
// within 2 s. Main thread; while it waits, nothing else of the main loop runs.
Status keep_clipboard_after_exit();

}  // namespace velmora::devices
