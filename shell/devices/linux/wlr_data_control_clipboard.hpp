#pragma once
// The clipboard as native Wayland applications see it, through wlr-data-control (KWin and the
// wlroots compositors offer it), which needs no focused window of ours. The connection has a
// thread of its own that serves the applications reading what we put on the clipboard, so
// the object must live for as long as that content should stay there. Any thread.
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "core/common/result.hpp"
#include "shell/devices/linux/clipboard_content.hpp"

namespace velmora::devices {

class DataControlClipboard {
 public:
  // On the compositor of WAYLAND_DISPLAY; fails when it offers no data control.
  static Result<std::unique_ptr<DataControlClipboard>> connect();
  ~DataControlClipboard();
  DataControlClipboard(const DataControlClipboard&) = delete;
  DataControlClipboard& operator=(const DataControlClipboard&) = delete;

  Status set_text(std::string_view text);
  Result<std::string> text();
  // Reads every offered type within `bounds`: what has not come by then, or is too large, is
  // left out.
  Result<ClipboardContent> save(const SaveBounds& bounds = kSaveBounds);
  // Offers exactly the saved types again; an empty content clears the clipboard.
  Status restore(const ClipboardContent& content);
  Status clear();
  // Ready once an application asks for what we have on the clipboard at or after `since` (a
  // request already made then counts); none (no future) when the connection cannot be used.
  std::shared_future<void> next_read(std::chrono::steady_clock::time_point since);

  struct Impl;

 private:
  explicit DataControlClipboard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::devices
