#include "apps/desktop/insert/insert.hpp"

#include <cstdint>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "shell/app.hpp"
#include "shell/devices/clipboard.hpp"

namespace velmora::insert {
namespace {

constexpr std::string_view kLog = "mirel_lib::dictation";

constexpr auto kClipboardWait = std::chrono::milliseconds(2000);
constexpr auto kHandOverWait = std::chrono::milliseconds(500);
constexpr auto kPasteReadWait = std::chrono::milliseconds(1000);

using Saved = devices::SavedClipboard;

// Nothing when the main thread did not answer: then nothing is known of the clipboard, and
// the restore must leave it alone rather than clear it.
std::optional<Saved> save_clipboard(shell::App& app) {
  return app.call_on_main_thread<Saved>([] { return devices::save_clipboard(); }, kClipboardWait);
}

void put_back(const Saved& saved) { (void)devices::restore_clipboard(saved); }

// What the insertions still inside their window saved, oldest first. Whoever takes an entry
// restores it: the insertion itself after its delay, or the quit when it comes first. Taking
// happens on the main thread only, so the two never both restore one entry.
class PendingRestores {
 public:
  std::uint64_t hold(Saved saved) {
    std::lock_guard lock(mutex_);
    held_.emplace_back(++last_, std::move(saved));
    return last_;
  }
  std::optional<Saved> take(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    for (auto it = held_.begin(); it != held_.end(); ++it) {
      if (it->first != id) continue;
      Saved saved = std::move(it->second);
      held_.erase(it);
      return saved;
    }
    return std::nullopt;
  }
  // The oldest entry holds what the user had before any of the insertions under way.
  std::optional<Saved> take_all() {
    std::lock_guard lock(mutex_);
    if (held_.empty()) return std::nullopt;
    Saved oldest = std::move(held_.front().second);
    held_.clear();
    return oldest;
  }

 private:
  std::mutex mutex_;
  std::uint64_t last_ = 0;
  std::vector<std::pair<std::uint64_t, Saved>> held_;
};

PendingRestores& pending() {
  static PendingRestores restores;
  return restores;
}

// Nothing held (the save got no answer) leaves the clipboard alone.
void restore_clipboard(shell::App& app, std::optional<std::uint64_t> held) {
  if (!held) return;
  app.post_to_main_thread([id = *held] {
    if (auto saved = pending().take(id)) put_back(*saved);
  });
}

// The text on the clipboard, and what tells when the desktop has handed it on.
Result<devices::ClipboardRead> put_text(shell::App& app, const std::string& text) {
  using Put = std::pair<Status, devices::ClipboardRead>;
  // A copy: the job may run after this wait gave up and the caller's text is gone.
  auto done = app.call_on_main_thread<Put>([text] {
    auto hand_over = devices::watch_clipboard_hand_over();
    return Put{devices::set_clipboard_text(text), std::move(hand_over)};
  }, kClipboardWait);
  if (!done) return fail("clipboard: the main thread did not answer");
  if (!done->first) return fail("clipboard: " + done->first.error());
  return std::move(done->second);
}

}  // namespace

Status run_keystroke_job(shell::App& app, const KeystrokeJob& job) {
  auto promise = std::make_shared<std::promise<Status>>();
  auto future = promise->get_future();
  try {
    // A job that ends without answering (or throws) drops the promise: its waiter wakes at once.
    app.post_to_main_thread([promise = std::move(promise), job]() mutable {
      auto answered = std::move(promise);
      job([&](Status answer) { answered->set_value(std::move(answer)); });
    });
  } catch (const std::exception& e) {
    return fail(std::string("keyboard: ") + e.what());
  }
  if (future.wait_for(kAnswerWait) != std::future_status::ready) return fail(std::string(kNoAnswer));
  try {
    return future.get();
  } catch (const std::future_error&) {
    return fail(std::string(kNoAnswer));
  }
}

namespace {

void wait_for_modifiers_up() {
  const auto deadline = std::chrono::steady_clock::now() + kModifierWaitLimit;
  for (;;) {
    const auto held = devices::modifier_held();
    if (!held || !*held) return;
    if (std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(kModifierPoll);
  }
}

}  // namespace

Status send_paste_keys(devices::Keyboard& keyboard) {
  if (auto down = keyboard.press(devices::Key::control); !down) return fail("paste: " + down.error());
  Status v = keyboard.click(devices::Key::v);
  if (!v) v = fail("paste: " + v.error());
  if (auto up = keyboard.release(devices::Key::control); !up) return fail("paste: " + up.error());
  return v;
}

void paste_on_main(const std::function<void(Status)>& answer) {
  auto keyboard = devices::make_keyboard();
  if (!keyboard) return answer(fail("keyboard: " + keyboard.error()));
  answer(send_paste_keys(*keyboard.value()));
}

void press_enter_on_main(const std::function<void(Status)>& answer) {
  auto keyboard = devices::make_keyboard();
  if (!keyboard) return answer(fail("keyboard: " + keyboard.error()));
  auto clicked = keyboard.value()->click(devices::Key::enter);
  answer(clicked ? Status{} : fail("enter: " + clicked.error()));
}

Result<std::chrono::nanoseconds> insert_text(shell::App& app, const std::string& text, bool enter,
                                             const Typed& typed) {
  // The desktop's question whether the program may type waits for the user, which is not the
  // insertion's own time.
  devices::prepare_keyboard();
  const auto start = std::chrono::steady_clock::now();
  wait_for_modifiers_up();
  std::optional<std::uint64_t> held;
  if (auto saved = save_clipboard(app)) held = pending().hold(std::move(*saved));
  auto put = put_text(app, text);
  if (!put) {
    if (held) (void)pending().take(*held);
    return put.take_error();
  }
  // Ctrl+V before the desktop has the text would paste the old content into native windows;
  // when no sign comes in time, the paste goes ahead all the same.
  (void)put->wait(kHandOverWait);

  const devices::ClipboardRead pasted = devices::watch_clipboard_read();
  Status last = run_keystroke_job(app, &paste_on_main);
  const auto duration = std::chrono::steady_clock::now() - start;
  if (enter && last) {
    std::this_thread::sleep_for(kEnterDelay);
    last = run_keystroke_job(app, &press_enter_on_main);
  }
  // The restore waits until the window has asked for the text (a busy one asks late: restored
  // before, the user's old content would be pasted), then leaves it the usual time to read it.
  if (last) {
    (void)pasted.wait(kPasteReadWait);
    if (typed) typed(std::chrono::duration_cast<std::chrono::nanoseconds>(duration));
  }
  std::this_thread::sleep_for(kRestoreDelay);
  restore_clipboard(app, held);
  if (!last) return last.take_error();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(duration);
}

namespace {

// A failure that comes back unchanged (a keyboard the desktop refused stays refused) is logged
// once, not at every dictation, until an insertion works again.
void log_insert_failure(const Result<std::chrono::nanoseconds>& inserted) {
  static std::mutex mutex;
  static std::string logged;
  std::lock_guard lock(mutex);
  if (inserted) return logged.clear();
  if (inserted.error() == logged) return;
  logged = inserted.error();
  log::warn(kLog, "insert: {}", logged);
}

}  // namespace

Result<std::chrono::nanoseconds> insert_step(shell::App& app, const std::string& text, bool enter,
                                             const Typed& typed) {
  auto inserted = insert_text(app, text, enter, typed);
  log_insert_failure(inserted);
  if (inserted) return inserted;
  return fail("paste");
}

void restore_clipboard_at_quit() {
  auto saved = pending().take_all();
  if (!saved) return;
  put_back(*saved);
  if (!saved->holds_nothing()) (void)devices::keep_clipboard_after_exit();
}

Status copy_text(shell::App& app, const std::string& text) {
  auto put = put_text(app, text);
  if (!put) return put.take_error();
  return {};
}

void paste_text_later(shell::App& app, std::string text) {
  std::thread([&app, text = std::move(text)] {
    std::this_thread::sleep_for(kTrayPasteDelay);
    try {
      (void)insert_text(app, text, false);
    } catch (...) {
      // The tray's paste fails without a trace, and never takes the program with it.
    }
  }).detach();
}

}  // namespace velmora::insert
