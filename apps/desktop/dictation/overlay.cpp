/*
 * Drives the recording bar: each state becomes a JSON event for the "overlay" window, which is
 * shown or hidden to match. While a dictation is active, the ticker samples it under active_lock
 * and sends listening states; it ends once the active record is gone. The delayed hide runs later
 * on the runtime and checks the active record and the busy flag at that moment, so it leaves a
 * newer dictation's bar alone.
 */
#include "apps/desktop/dictation/overlay.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "apps/desktop/dictation/dictation.hpp"
#include "shell/app.hpp"

namespace velmora::dictation {
namespace {

// JSON has no NaN or infinity, hence the null. Widening 0.1f directly would print as
// 0.10000000149011612; going through the text "0.1" prints 0.1.
nlohmann::ordered_json level_json(float level) {
  if (!std::isfinite(level)) return nullptr;
  char text[32];
  // to_chars writes no terminator, which strtod needs; the shortest form of a float is far below
  // 32 characters, so there is room for it.
  auto end = std::to_chars(text, text + sizeof text, level).ptr;
  *end = '\0';
  // The double nearest to the float's shortest decimal prints as that same decimal.
  return std::strtod(text, nullptr);
}

}  // namespace

// ordered_json keeps insertion order, so the order of the assignments is the order of the fields
// sent.
nlohmann::ordered_json to_json(const OverlayState& state) {
  nlohmann::ordered_json json;
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, OverlayState::Hidden>) {
          json["state"] = "hidden";
        } else if constexpr (std::is_same_v<S, OverlayState::Listening>) {
          json["state"] = "listening";
          json["elapsedMs"] = s.elapsed_ms;
          json["level"] = level_json(s.level);
          json["enter"] = s.enter;
          json["flipped"] = s.flipped;
        } else if constexpr (std::is_same_v<S, OverlayState::Working>) {
          json["state"] = "working";
        } else if constexpr (std::is_same_v<S, OverlayState::Inserted>) {
          json["state"] = "inserted";
          json["words"] = s.words;
          json["enter"] = s.enter;
          json["corrected"] = s.corrected;
          // The key is present even without a reason, as an explicit null. A reason is set when a
          // correction was tried and failed, and the uncorrected text was inserted.
          json["reason"] = s.reason ? nlohmann::ordered_json(*s.reason) : nlohmann::ordered_json(nullptr);
        } else {
          // Only Failed is left here; a new alternative without its own branch lands here too and
          // does not compile unless it has a `code`.
          json["state"] = "failed";
          json["code"] = s.code;
        }
      },
      state.value);
  return json;
}

void show_overlay(shell::App& app, const OverlayState& state) {
  if (auto window = app.window("overlay")) {
    if (state.is_hidden()) {
      (void)window->hide();
    } else {
      // The ticker comes through here every 60 ms, so show() is called only when the window is
      // hidden or its visibility cannot be read.
      auto visible = window->is_visible();
      if (!visible || !visible.value()) (void)window->show();
    }
  }
  // Sent for hidden states too, and whether or not the window was found above.
  app.emit_to_window("overlay", "overlay", to_json(state));
}

void overlay_ticker(shell::App& app) {
  auto& record = app.state<Dictation>();
  for (;;) {
    OverlayState::Listening listening;
    {
      // The lock covers the reads of the active record, including its recorder's level, and is
      // released before the window call and the sleep, so a release of the hotkey does not wait
      // for either.
      std::lock_guard lock(record.active_lock);
      if (!record.active) return;
      const settings::Settings copy = current_settings(app);
      const auto& active = *record.active;
      listening.elapsed_ms = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - active.started).count());
      listening.level = active.recorder.level();
      listening.flipped = active.flipped;
      // Until the desktop names the application, the bar shows the default choice.
      listening.enter = enter_choice(copy, active.front_app.if_known(), active.flipped);
    }
    show_overlay(app, OverlayState{listening});
    std::this_thread::sleep_for(kTickerPeriod);
  }
}

// A scheduled hide is not cancelled; it decides when it fires. If a new dictation starts 1000 ms
// after an insert, the hide due at 1400 ms finds it active and does nothing. The job keeps a
// reference to `app`, which must still exist then.
void reset_overlay_later(shell::App& app, std::chrono::milliseconds delay) {
  app.runtime().spawn_after(delay, [&app] {
    auto& record = app.state<Dictation>();
    bool active = false;
    {
      std::lock_guard lock(record.active_lock);
      active = record.active.has_value();
    }
    // `busy` covers the time when the recording is over but its text is still being finished.
    if (!active && !record.busy.load()) show_overlay(app, OverlayState::hidden());
  });
}

}  // namespace velmora::dictation
