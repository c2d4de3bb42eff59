#include "apps/desktop/insert/insert.hpp"

#include <atomic>
#include <cstdint>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "apps/desktop/insert/primary_loan.hpp"
#include "apps/desktop/platform/front_app.hpp"
#include "shell/app.hpp"
#include "shell/devices/clipboard.hpp"

namespace velmora::insert {
namespace {

constexpr std::string_view kLog = "mirel_lib::dictation";

constexpr auto kClipboardWait = std::chrono::milliseconds(2000);
constexpr auto kHandOverWait = std::chrono::milliseconds(500);
constexpr auto kPasteReadWait = std::chrono::milliseconds(1000);

using Saved = devices::SavedClipboard;

// Nothing when the clipboard could not be reached: then nothing is known of it, and the
// restore must leave it alone rather than clear it.
std::optional<Saved> save_clipboard() {
  auto saved = devices::save_clipboard();
  if (!saved) return std::nullopt;
  return std::move(saved.value());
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

namespace {

struct KeySequence {
  std::vector<devices::Key> modifiers;  // pressed in this order, released in the reverse
  devices::Key key;
};

KeySequence sequence_of(PasteKeys keys) {
  switch (keys) {
    case PasteKeys::ctrl_shift_v: return {{devices::Key::control, devices::Key::shift}, devices::Key::v};
    case PasteKeys::shift_insert: return {{devices::Key::shift}, devices::Key::insert};
    case PasteKeys::ctrl_v: break;
  }
  return {{devices::Key::control}, devices::Key::v};
}

// Releases the modifiers that went down, the last first; the first failure, if any.
Status release_all(devices::Keyboard& keyboard, const std::vector<devices::Key>& down) {
  Status first;
  for (auto it = down.rbegin(); it != down.rend(); ++it)
    if (auto up = keyboard.release(*it); !up && first) first = fail("paste: " + up.error());
  return first;
}

}  // namespace

Status send_paste_keys(devices::Keyboard& keyboard, PasteKeys keys) {
  const KeySequence sequence = sequence_of(keys);
  std::vector<devices::Key> down;
  for (const devices::Key modifier : sequence.modifiers) {
    if (auto pressed = keyboard.press(modifier); !pressed) {
      (void)release_all(keyboard, down);
      return fail("paste: " + pressed.error());
    }
    down.push_back(modifier);
  }
  Status key = keyboard.click(sequence.key);
  if (!key) key = fail("paste: " + key.error());
  if (auto up = release_all(keyboard, down); !up) return up;
  return key;
}

void paste_on_main(PasteKeys keys, const std::function<void(Status)>& answer, const std::function<void()>& before_keys) {
  auto keyboard = devices::make_keyboard();
  if (!keyboard) return answer(fail("keyboard: " + keyboard.error()));
  if (before_keys) before_keys();
  answer(send_paste_keys(*keyboard.value(), keys));
}

void press_enter_on_main(const std::function<void(Status)>& answer) {
  auto keyboard = devices::make_keyboard();
  if (!keyboard) return answer(fail("keyboard: " + keyboard.error()));
  auto clicked = keyboard.value()->click(devices::Key::enter);
  answer(clicked ? Status{} : fail("enter: " + clicked.error()));
}

Result<std::chrono::nanoseconds> insert_text(shell::App& app, const std::string& text, bool enter, PasteKeys keys,
                                             const Typed& typed) {
  // The desktop's question whether the program may type waits for the user, which is not the
  // insertion's own time.
  devices::prepare_keyboard();
  const auto start = std::chrono::steady_clock::now();
  wait_for_modifiers_up();
  std::optional<std::uint64_t> held;
  if (auto saved = save_clipboard()) held = pending().hold(std::move(*saved));
  auto put = put_text(app, text);
  if (!put) {
    if (held) (void)pending().take(*held);
    return put.take_error();
  }
  // Ctrl+V before the desktop has the text would paste the old content into native windows;
  // when no sign comes in time, the paste goes ahead all the same.
  (void)put->wait(kHandOverWait);
  // Shift+Insert pastes the PRIMARY selection: the text goes there as well.
  std::optional<PrimaryLoan> primary;
  if (pastes_primary(keys)) {
    auto lent = PrimaryLoan::lend(app, text);
    if (!lent) {
      restore_clipboard(app, held);
      return lent.take_error();
    }
    primary = std::move(*lent);
  }

  // Stamped on the main thread as the keys go out: only a request after that is the window's.
  auto keys_sent = std::make_shared<std::atomic<std::chrono::steady_clock::time_point>>(start);
  Status last = run_keystroke_job(app, [keys, keys_sent](const std::function<void(Status)>& answer) {
    paste_on_main(keys, answer, [&] { keys_sent->store(std::chrono::steady_clock::now()); });
  });
  const auto duration = std::chrono::steady_clock::now() - start;
  const devices::ClipboardRead pasted = primary ? primary->read() : devices::watch_clipboard_read(keys_sent->load());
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
  if (primary) primary->give_back(app);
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

Result<std::chrono::nanoseconds> insert_step(shell::App& app, const std::string& text, bool enter, PasteKeys keys,
                                             const Typed& typed) {
  auto inserted = insert_text(app, text, enter, keys, typed);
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
      // Asked on the main thread, whose X error handler the query sets for a moment.
      const auto front = app.call_on_main_thread<platform::FrontAppAnswer>(&platform::ask_front_app, kAnswerWait);
      (void)insert_text(app, text, false, front ? paste_keys_for(*front) : PasteKeys::ctrl_v);
    } catch (...) {
      // The tray's paste fails without a trace, and never takes the program with it.
    }
  }).detach();
}

}  // namespace velmora::insert
