#pragma once
// What the recording bar shows: the states sent to the window "overlay", the ticker that
// animates listening, and the delayed hide after a dictation.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace velmora::shell {
class App;
}

namespace velmora::dictation {

inline constexpr auto kTickerPeriod = std::chrono::milliseconds(60);
inline constexpr auto kResetAfterFailure = std::chrono::milliseconds(4000);
inline constexpr auto kResetAfterInsert = std::chrono::milliseconds(1400);

struct OverlayState {
  struct Hidden {};
  struct Listening {
    std::uint64_t elapsed_ms = 0;
    float level = 0;
    bool enter = false;
    bool flipped = false;
  };
  struct Working {};
  struct Inserted {
    std::uint64_t words = 0;
    bool enter = false;
    bool corrected = false;
    std::optional<std::string> reason;
  };
  struct Failed {
    std::string code;
  };
  std::variant<Hidden, Listening, Working, Inserted, Failed> value;

  static OverlayState hidden() { return {Hidden{}}; }
  static OverlayState working() { return {Working{}}; }
  static OverlayState failed(std::string code) { return {Failed{std::move(code)}}; }
  bool is_hidden() const { return std::holds_alternative<Hidden>(value); }
};

// {"state": ..., fields in order}; a level that is not finite is null, others in the
// shortest form that reads back as the same 32-bit value.
nlohmann::ordered_json to_json(const OverlayState& state);

void show_overlay(shell::App& app, const OverlayState& state);
// Body of the ticker thread: a listening state at once, then every 60 ms, while a dictation runs.
void overlay_ticker(shell::App& app);
// After `delay`, hides the overlay unless a newer dictation runs or is being finished.
void reset_overlay_later(shell::App& app, std::chrono::milliseconds delay);

}  // namespace velmora::dictation
