#pragma once
// Putting text where the user wants it: through the clipboard into the focused application
// (its paste keys and, when asked, Enter, sent from the main thread), or onto the clipboard only.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "apps/desktop/insert/paste_keys.hpp"
#include "core/common/result.hpp"
#include "shell/devices/keyboard.hpp"

namespace velmora::shell {
class App;
}

namespace velmora::insert {

inline constexpr auto kModifierPoll = std::chrono::milliseconds(15);
inline constexpr auto kModifierWaitLimit = std::chrono::milliseconds(800);
inline constexpr auto kAnswerWait = std::chrono::seconds(2);
inline constexpr auto kEnterDelay = std::chrono::milliseconds(60);
inline constexpr auto kRestoreDelay = std::chrono::milliseconds(250);
inline constexpr auto kTrayPasteDelay = std::chrono::milliseconds(150);

// Called once the keys have gone through and the window has taken the text, before the
// clipboard is put back: the text is in. Gets the same duration the insertion gives back.
using Typed = std::function<void(std::chrono::nanoseconds)>;

// Inserts the text into the focused application with the keys that paste there; gives the
// time until the paste was answered. Runs on a worker thread: it waits for the main thread's
// answers.
Result<std::chrono::nanoseconds> insert_text(shell::App& app, const std::string& text, bool enter,
                                             PasteKeys keys = PasteKeys::ctrl_v, const Typed& typed = {});
// For the finishing task: the duration, or the code "paste" (logged as "insert: {}").
Result<std::chrono::nanoseconds> insert_step(shell::App& app, const std::string& text, bool enter, PasteKeys keys,
                                             const Typed& typed = {});

inline constexpr std::string_view kNoAnswer = "keyboard: the main thread did not answer";

// A main-thread job that answers through the function it is given.
using KeystrokeJob = std::function<void(const std::function<void(Status)>& answer)>;
// Posts `job` to the main thread and waits up to 2 s for its answer; no answer in time, or a
// job that ended without one, gives kNoAnswer.
Status run_keystroke_job(shell::App& app, const KeystrokeJob& job);

// The paste keys: the modifiers down, the key clicked, the modifiers up whatever happened to it.
Status send_paste_keys(devices::Keyboard& keyboard, PasteKeys keys);
// Main-thread jobs; each makes its own simulator and answers through `answer`. `before_keys`
// runs once the simulator is there, right before the first key.
void paste_on_main(PasteKeys keys, const std::function<void(Status)>& answer, const std::function<void()>& before_keys = {});
void press_enter_on_main(const std::function<void(Status)>& answer);

// For the quit: puts back what an insertion still waiting to restore had saved, and hands it
// to the desktop's clipboard manager where one runs (without one it ends with the process).
// Main thread, once the main loop has ended; does nothing when no insertion is under way.
void restore_clipboard_at_quit();

// Puts the text on the clipboard; nothing is restored afterwards. Any thread.
Status copy_text(shell::App& app, const std::string& text);

// The tray's paste: on a thread of its own, waits 150 ms, then inserts without Enter with the
// paste keys of the application in the foreground then.
void paste_text_later(shell::App& app, std::string text);

}  // namespace velmora::insert
