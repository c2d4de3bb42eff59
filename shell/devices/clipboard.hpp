#pragma once
// The desktop clipboard: text or an image, read, written and cleared, and what it held saved
// and put back. Main thread only (the toolkit's clipboard lives in its event loop), but for the
// save, which any thread may call. Each call takes the clipboard route of the session: the
// toolkit's (X11 CLIPBOARD), or data control, as native Wayland applications see it.
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// A sign that someone has read what this program put on the clipboard.
class ClipboardRead {
 public:
  ClipboardRead() = default;  // nothing to wait for
  explicit ClipboardRead(std::shared_future<void> read) : read_(std::move(read)) {}
  // Whether the sign came within `limit`; at once where there is nothing to wait for.
  bool wait(std::chrono::milliseconds limit) const {
    return !read_.valid() || read_.wait_for(limit) == std::future_status::ready;
  }

 private:
  std::shared_future<void> read_;
};

// Where the desktop bridges the clipboard (bridged_clipboard: the compositor hands the X11
// clipboard on to native Wayland windows only once it has read what the new content offers),
// those windows paste the old content until then. A hand-over is watched from the set that
// follows its making on, and also ends when a later set takes over the watch; made and set on
// the main thread, waited for on any other. Nothing to wait for elsewhere.
ClipboardRead watch_clipboard_hand_over();

// The pasting window's request for the text this program set last. A window asks for it when it
// handles the paste keys, which on a busy desktop can come well after they went out. Through the
// toolkit it is the first request for the text (not for its types) from the set on, the
// compositor's own copy (mutter) left out. Through data control, where no reader can be told
// from another, it is the first request made once the keys had gone out (`keys_sent`): a
// clipboard manager reads each new content as it comes, before that. Any thread, after the keys.
ClipboardRead watch_clipboard_read(std::chrono::steady_clock::time_point keys_sent);

// What the clipboard held, to be put back later: every type it offered, within a save's bounds.
class SavedClipboard {
 public:
  struct Content;
  SavedClipboard() = default;  // nothing
  explicit SavedClipboard(std::shared_ptr<const Content> content) : content_(std::move(content)) {}
  bool holds_nothing() const;
  const Content* content() const { return content_.get(); }

 private:
  std::shared_ptr<const Content> content_;
};
// Once at start, after the routes: where the clipboard goes through a connection of its own
// (data control), makes it now on a thread of its own. A compositor may take a while to let a
// new client in (KWin here: over a second), which would otherwise hold up the first save.
void connect_clipboard_early();

// Any thread, and never waits for the main loop: the types come within a short bound (what has
// not come by then is left out). Nothing readable saves nothing; fails when the clipboard cannot
// be reached at all, and then nothing is known of it.
Result<SavedClipboard> save_clipboard();
// Puts the saved content back; nothing saved clears the clipboard.
Status restore_clipboard(const SavedClipboard& saved);

// Hands what this program has put on the clipboard to the desktop's clipboard manager, so it
// stays there after the program ends; fails when no manager runs or it does not answer
// within 2 s. Main thread; while it waits, nothing else of the main loop runs. Data control has
// no clipboard manager to hand over to: it always fails there.
Status keep_clipboard_after_exit();

}  // namespace velmora::devices
