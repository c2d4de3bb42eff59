#pragma once
// What the program knows about updates, the six ways it changes, and its JSON form.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/common/guarded.hpp"

namespace velmora::shell {
class App;
}

namespace velmora::updater {

namespace phase {
inline constexpr const char* none = "";
inline constexpr const char* checking = "checking";
inline constexpr const char* idle = "idle";
inline constexpr const char* downloading = "downloading";
inline constexpr const char* failed = "failed";
}  // namespace phase

struct UpdateState {
  std::optional<std::string> available;
  std::optional<std::string> notes;
  std::string phase = phase::none;
  std::optional<std::string> error;
  bool operator==(const UpdateState&) const = default;
};

// {"available","notes","phase","error"}, absent texts as null.
nlohmann::ordered_json to_json(const UpdateState& state);

// The shared record around the state.
struct Updates {
  Guarded<UpdateState> state;
};

// The changes themselves, one per setter.
namespace change {
void checking(UpdateState& s);
void available(UpdateState& s, std::string version, std::optional<std::string> notes);
void none(UpdateState& s);
void check_error(UpdateState& s, std::string text);
void downloading(UpdateState& s);
void failed(UpdateState& s, const std::string& text);
}  // namespace change

// Each stores the change, refreshes the tray's update item (when the tray exists), then
// sends "update-state" to every window.
void set_update_checking(shell::App& app);
void set_update_available(shell::App& app, std::string version, std::optional<std::string> notes);
void set_update_none(shell::App& app);
void set_update_check_error(shell::App& app, std::string text);
void set_update_downloading(shell::App& app);
void set_update_failed(shell::App& app, const std::string& text);

// A copy of the state for the command `update_state`.
UpdateState current_update_state(shell::App& app);

}  // namespace velmora::updater
