#include "apps/desktop/insert/insert.hpp"

#include <future>
#include <optional>
#include <thread>
#include <variant>

#include "shell/app.hpp"
#include "shell/devices/clipboard.hpp"

namespace velmora::insert {
namespace {

constexpr std::string_view kLog = "mirel_lib::dictation";

constexpr auto kClipboardWait = std::chrono::milliseconds(2000);

using Saved = std::variant<std::monostate, std::string, devices::ClipboardImage>;

// Nothing when the main thread did not answer: then nothing is known of the clipboard, and
// the restore must leave it alone rather than clear it.
std::optional<Saved> save_clipboard(shell::App& app) {
  return app.call_on_main_thread<Saved>(
      []() -> Saved {
        if (auto text = devices::clipboard_text()) return std::move(text.value());
        if (auto image = devices::clipboard_image()) return std::move(image.value());
        return std::monostate{};
      },
      kClipboardWait);
}

void restore_clipboard(shell::App& app, std::optional<Saved> saved) {
  if (!saved) return;
  app.post_to_main_thread([saved = std::move(*saved)] {
    if (auto* text = std::get_if<std::string>(&saved))
      (void)devices::set_clipboard_text(*text);
    else if (auto* image = std::get_if<devices::ClipboardImage>(&saved))
      (void)devices::set_clipboard_image(*image);
    else
      (void)devices::clear_clipboard();
  });
}

Status put_text(shell::App& app, const std::string& text) {
  auto done = app.call_on_main_thread<Status>([&text] { return devices::set_clipboard_text(text); }, kClipboardWait);
  if (!done) return fail("clipboard: the main thread did not answer");
  if (!*done) return fail("clipboard: " + done->error());
  return {};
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

Result<std::chrono::nanoseconds> insert_text(shell::App& app, const std::string& text, bool enter) {
  const auto start = std::chrono::steady_clock::now();
  wait_for_modifiers_up();
  std::optional<Saved> saved = save_clipboard(app);
  if (auto put = put_text(app, text); !put) return put.take_error();

  Status last = run_keystroke_job(app, &paste_on_main);
  const auto duration = std::chrono::steady_clock::now() - start;
  if (enter && last) {
    std::this_thread::sleep_for(kEnterDelay);
    last = run_keystroke_job(app, &press_enter_on_main);
  }
  std::this_thread::sleep_for(kRestoreDelay);
  restore_clipboard(app, std::move(saved));
  if (!last) return last.take_error();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(duration);
}

Result<std::chrono::nanoseconds> insert_step(shell::App& app, const std::string& text, bool enter) {
  auto inserted = insert_text(app, text, enter);
  if (inserted) return inserted;
  log::warn(kLog, "insert: {}", inserted.error());
  return fail("paste");
}

Status copy_text(shell::App& app, const std::string& text) { return put_text(app, text); }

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
