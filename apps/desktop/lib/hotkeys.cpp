/*
 * Turns the settings' hotkey texts into registrations and acts on presses and releases.
 * Registration runs and pauses queue in settings_turns, so a run finishes, callback included,
 * before the next one begins. A successful run stores the parsed hotkeys in the shared Hotkeys
 * record, and on_shortcut compares incoming events with them. The record's mutex is held just long
 * enough to read or write the slots, never during a call into dictation or the hotkey service.
 */
#include "apps/desktop/lib/hotkeys.hpp"

#include "apps/desktop/dictation/dictation.hpp"
#include "apps/desktop/feedback/feedback_window.hpp"
#include "apps/desktop/lib/windows.hpp"
#include "shell/app.hpp"

namespace velmora::lib {
namespace {
constexpr std::string_view kLog = "mirel_lib";

// For hotkeys that may be left out: an empty text and one that does not parse both give none, and
// the parse message is dropped.
std::optional<shell::ParsedHotkey> parse_quietly(shell::GlobalHotkeys& service, const std::string& text) {
  if (text.empty()) return std::nullopt;
  auto parsed = service.parse(text);
  if (!parsed) return std::nullopt;
  return parsed.value();
}

// Two unset hotkeys do not count as the same, so an empty slot never causes another to be dropped.
bool same(const std::optional<shell::ParsedHotkey>& a, const std::optional<shell::ParsedHotkey>& b) {
  return a && b && *a == *b;
}
}  // namespace

Turns& settings_turns() {
  static Turns turns;
  return turns;
}

void register_hotkey(shell::App& app, const std::string& text,
                     std::function<void(Result<std::optional<shell::ParsedHotkey>>)> answered) {
  // An empty text means the hotkey is switched off, which is a success with no value. This case
  // and a parse failure answer before the function returns; a real registration answers from the
  // service's callback.
  if (text.empty()) return answered(std::optional<shell::ParsedHotkey>{});
  auto& service = app.global_hotkeys();
  auto parsed = service.parse(text);
  if (!parsed) return answered(fail("hotkey " + text + ": " + parsed.error()));
  service.register_hotkeys({parsed.value()}, [text, hotkey = parsed.value(), answered](std::vector<Status> answers) {
    if (!answers.front()) return answered(fail("hotkey " + text + ": " + answers.front().error()));
    answered(std::optional<shell::ParsedHotkey>(hotkey));
  });
}

void register_hotkeys(shell::App& app, const settings::Settings& settings, Done done) {
  // The turn may start after the caller has returned, so settings is copied. finished comes after
  // done, which keeps the next turn from starting before this outcome has been handled.
  settings_turns().run([&app, settings, done = std::move(done)](Turns::Finished finished) {
    register_hotkeys_now(app, settings, [done, finished](Status status) {
      done(std::move(status));
      finished();
    });
  });
}

// Old hotkeys are dropped first, so after a failure none of the new ones is in use and the stored
// slots still hold the previous values. Every path must call done once, because the caller's turn
// ends there.
void register_hotkeys_now(shell::App& app, const settings::Settings& settings, Done done) {
  auto& service = app.global_hotkeys();
  (void)service.unregister_all();
  // The dictation hotkeys must parse; the others are left out when they do not or repeat one.
  const auto parse_required = [&](const std::string& text) -> Result<std::optional<shell::ParsedHotkey>> {
    if (text.empty()) return std::optional<shell::ParsedHotkey>{};
    auto parsed = service.parse(text);
    if (!parsed) return fail("hotkey " + text + ": " + parsed.error());
    return std::optional<shell::ParsedHotkey>(parsed.value());
  };
  auto hold = parse_required(settings.hotkey);
  if (!hold) return done(hold.take_error());
  auto toggle = parse_required(settings.toggleKey);
  if (!toggle) return done(toggle.take_error());
  HotkeySlots slots;
  slots.hotkey = hold.value();
  slots.toggleKey = toggle.value();
  slots.flipKey = parse_quietly(service, settings.flipKey);
  // The dictation hotkeys win over the flip key. The feedback key is compared last, with the flip
  // key as it stands after this reset, so a dropped flip key cannot displace it.
  if (same(slots.flipKey, slots.hotkey) || same(slots.flipKey, slots.toggleKey)) slots.flipKey.reset();
  slots.feedbackKey = parse_quietly(service, settings.feedbackKey);
  if (same(slots.feedbackKey, slots.hotkey) || same(slots.feedbackKey, slots.toggleKey) ||
      same(slots.feedbackKey, slots.flipKey))
    slots.feedbackKey.reset();
  // One run, one request to the service.
  std::vector<shell::ParsedHotkey> run;
  std::vector<std::string> texts;
  const auto take = [&](const std::optional<shell::ParsedHotkey>& hotkey, const std::string& text) {
    if (!hotkey) return;
    run.push_back(*hotkey);
    texts.push_back(text);
  };
  take(slots.hotkey, settings.hotkey);
  take(slots.toggleKey, settings.toggleKey);
  // Required hotkeys come first in the run, so answers below this index belong to them. With no
  // hold key but a toggle and a flip key, the run is toggle, flip and required is 1: only
  // answers[0] can fail it.
  const std::size_t required = run.size();
  take(slots.flipKey, settings.flipKey);
  take(slots.feedbackKey, settings.feedbackKey);
  // Copies the four hotkeys one by one, because replacing the whole struct would also overwrite
  // active and paused.
  const auto keep = [&app, slots] {
    auto& hotkeys = app.state<Hotkeys>();
    std::lock_guard lock(hotkeys.mutex);
    hotkeys.slots.hotkey = slots.hotkey;
    hotkeys.slots.toggleKey = slots.toggleKey;
    hotkeys.slots.flipKey = slots.flipKey;
    hotkeys.slots.feedbackKey = slots.feedbackKey;
  };
  // With no hotkey set there is nothing to ask the service for, but the slots must still be
  // cleared.
  if (run.empty()) {
    keep();
    return done({});
  }
  service.register_hotkeys(run, [&service, texts, required, keep, done](std::vector<Status> answers) {
    for (std::size_t i = 0; i < required; ++i) {
      if (answers[i]) continue;
      (void)service.unregister_all();
      return done(fail("hotkey " + texts[i] + ": " + answers[i].error()));
    }
    keep();
    done({});
  });
}

void on_shortcut(shell::App& app, const shell::ParsedHotkey& hotkey, shell::HotkeyState state) {
  HotkeySlots slots;
  {
    auto& hotkeys = app.state<Hotkeys>();
    std::lock_guard lock(hotkeys.mutex);
    if (hotkeys.slots.paused) return;
    // The copy lets the lock go before anything is called; on_dictation_hotkey locks the same
    // non-recursive mutex and would deadlock otherwise.
    slots = hotkeys.slots;
  }
  const bool pressed = state == shell::HotkeyState::pressed;
  // The first matching slot wins. Only the hold key passes its release on; the others act on the
  // press alone.
  if (slots.hotkey && *slots.hotkey == hotkey) {
    on_dictation_hotkey(app, settings::Mode::Hold, pressed);
  } else if (slots.toggleKey && *slots.toggleKey == hotkey) {
    if (pressed) on_dictation_hotkey(app, settings::Mode::Toggle, true);
  } else if (slots.flipKey && *slots.flipKey == hotkey) {
    if (pressed) dictation::flip_dictation(app);
  } else if (slots.feedbackKey && *slots.feedbackKey == hotkey) {
    if (pressed) feedback::open_feedback_window(app);
  }
}

void on_dictation_hotkey(shell::App& app, settings::Mode kind, bool down) {
  log::info(kLog, "hotkey {} {}", settings::debug_name(kind), down ? "down" : "up");
  auto& hotkeys = app.state<Hotkeys>();
  std::optional<settings::Mode> active;
  {
    std::lock_guard lock(hotkeys.mutex);
    active = hotkeys.slots.active;
  }
  const bool running = dictation::dictation_running(app);
  // A press of either kind stops a running dictation. Holding starts on the press and stops on the
  // release; toggling starts on one press and stops on the next. If a hold press ends a toggled
  // dictation, its release does nothing, since active is still Toggle.
  if (down) {
    if (!running) {
      {
        std::lock_guard lock(hotkeys.mutex);
        hotkeys.slots.active = kind;
      }
      dictation::start_dictation(app);
    } else {
      dictation::stop_dictation(app);
    }
    return;
  }
  if (running && active == settings::Mode::Hold && kind == settings::Mode::Hold) dictation::stop_dictation(app);
}

ModifierOnly is_modifier_only(std::string_view text) {
  ModifierOnly answer;
  std::size_t start = 0;
  for (;;) {
    const auto plus = text.find('+', start);
    const auto token = text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    const ModifierFlag* flag = nullptr;
    for (const auto& f : MODIFIER_FLAGS)
      if (f.name == token) flag = &f;
    // Names must match exactly, and an empty token matches none, so "" and "Ctrl+" are not
    // modifier-only.
    if (!flag) return ModifierOnly{false, answer.bits};
    answer.bits |= flag->bit;
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Relies on Fn being the first entry of MODIFIER_FLAGS.
  const std::uint32_t fn = MODIFIER_FLAGS[0].bit;
  // Clearing the lowest set bit leaves something only if there were two or more. Ctrl+Alt is
  // 0xC0000 and leaves 0x80000; Ctrl alone, or written twice, leaves 0.
  const bool several = (answer.bits & (answer.bits - 1)) != 0;
  answer.only = answer.bits != 0 && (several || answer.bits == fn);
  return answer;
}

Status check_hotkey(shell::GlobalHotkeys& service, const std::string& hotkey, const std::optional<std::string>& other) {
  const auto mine = is_modifier_only(hotkey);
  if (other && !other->empty()) {
    const auto theirs = is_modifier_only(*other);
    // Modifier sets clash when one contains the other: Ctrl+Shift (0x60000) lies within
    // Ctrl+Alt+Shift (0xE0000), so pressing the larger set also presses the smaller.
    const bool nested = mine.only && theirs.only &&
                        ((mine.bits & theirs.bits) == mine.bits || (mine.bits & theirs.bits) == theirs.bits);
    if (hotkey == *other || nested) return fail("clashes with the other dictation hotkey");
  }
  if (mine.only) return fail("modifier-only hotkeys work on macOS only");
  // Compares whole tokens, so "Fn+F5" is refused but "F5" is not. Running before the parse gives
  // this text precedence over the service's message.
  for (std::size_t start = 0;;) {
    const auto plus = hotkey.find('+', start);
    if (std::string_view(hotkey).substr(start, plus == std::string::npos ? std::string::npos : plus - start) == "Fn")
      return fail("Fn works alone or with other modifier keys only");
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  auto parsed = service.parse(hotkey);
  if (!parsed) return parsed.take_error();
  return {};
}

Status check_hotkey(shell::App& app, const std::string& hotkey, const std::optional<std::string>& other) {
  return check_hotkey(app.global_hotkeys(), hotkey, other);
}

bool fn_key_taken() { return false; }

void pause_hotkeys(shell::App& app, bool paused, Done done) {
  {
    auto& hotkeys = app.state<Hotkeys>();
    std::lock_guard lock(hotkeys.mutex);
    // Set outside the queue, so presses are ignored at once even while an earlier registration run
    // is still waiting.
    hotkeys.slots.paused = paused;
  }
  if (!paused) {
    // The settings in use once the changes before this one have ended.
    settings_turns().run([&app, done = std::move(done)](Turns::Finished finished) {
      register_hotkeys_now(app, dictation::current_settings(app), [done, finished](Status status) {
        done(std::move(status));
        finished();
      });
    });
    return;
  }
  // Unregistering waits for its turn, so a run queued earlier cannot register its hotkeys again
  // afterwards. The caller's answer does not wait for it.
  settings_turns().run([&app](Turns::Finished finished) {
    (void)app.global_hotkeys().unregister_all();
    finished();
  });
  show_main_window(app);
  done({});
}

}  // namespace velmora::lib
