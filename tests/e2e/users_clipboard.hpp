#pragma once
// What the user had copied before a dictation in a Wayland session: a text and the same as
// HTML, as a browser offers a selection, set and read back through data control.
#include <string>
#include <vector>

#include "shell/devices/clipboard.hpp"

namespace velmora::e2e {

inline devices::ClipboardFormat clipboard_format(const std::string& type, const std::string& bytes) {
  return {type, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

inline const devices::ClipboardContent kUsersClipboard = {
    clipboard_format("text/plain;charset=utf-8", "what the user had"),
    clipboard_format("text/html", "<b>what the user had</b>")};

inline std::string describe(const devices::ClipboardContent& content) {
  std::string out;
  for (const auto& f : content) out += f.mime_type + "=" + std::string(f.bytes.begin(), f.bytes.end()) + "; ";
  return out;
}

}  // namespace velmora::e2e
