#pragma once
// The clipboard as native Wayland applications see it, through wlr-data-control (KWin and the
// wlroots compositors offer it), which needs no focused window of ours. The connection has a
// thread of its own that serves the applications reading what we put on the clipboard, so
// the object must live for as long as that content should stay there. Any thread.
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/result.hpp"

namespace velmora::devices {

struct ClipboardFormat {
  std::string mime_type;
  std::vector<std::uint8_t> bytes;
  bool operator==(const ClipboardFormat&) const = default;
};
// Every type the clipboard offered, with its bytes, in the order offered; empty: it held nothing.
using ClipboardContent = std::vector<ClipboardFormat>;

class DataControlClipboard {
 public:
  // On the compositor of WAYLAND_DISPLAY; fails when it offers no data control.
  static Result<std::unique_ptr<DataControlClipboard>> connect();
  ~DataControlClipboard();
  DataControlClipboard(const DataControlClipboard&) = delete;
  DataControlClipboard& operator=(const DataControlClipboard&) = delete;

  Status set_text(std::string_view text);
  Result<std::string> text();
  // Reads every offered type; a type whose owner does not answer within 2 s is left out.
  Result<ClipboardContent> save();
  // Offers exactly the saved types again; an empty content clears the clipboard.
  Status restore(const ClipboardContent& content);
  Status clear();
  // Ready once an application next asks for what we have on the clipboard (a read already
  // under way does not count); none (no future) when the connection cannot be used.
  std::shared_future<void> next_read();

  struct Impl;

 private:
  explicit DataControlClipboard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::devices
