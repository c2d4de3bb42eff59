/*
 * Applies each step of an update check or install to one shared record and publishes the result.
 * The setters all go through change_state, which runs one function from the change namespace on
 * the record. Those functions touch only the struct they are given, so they need no app.
 */
#include "apps/desktop/updater/update_state.hpp"

#include "apps/desktop/tray/tray.hpp"
#include "shell/app.hpp"

namespace velmora::updater {

nlohmann::ordered_json to_json(const UpdateState& state) {
  const auto text = [](const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
  };
  // ordered_json keeps insertion order, so the keys go out in the order they are set here.
  nlohmann::ordered_json json;
  json["available"] = text(state.available);
  json["notes"] = text(state.notes);
  json["phase"] = state.phase;
  json["error"] = text(state.error);
  return json;
}

namespace {

template <class Change>
void change_state(shell::App& app, Change change) {
  auto& updates = app.state<Updates>();
  // The lambda returns by value, so the tray and the windows below get the same snapshot, whatever
  // changes the record meanwhile.
  const UpdateState copy = updates.state.with([&](UpdateState& state) {
    change(state);
    return state;
  });
  if (auto tray = app.states().try_get<tray::Tray>()) tray::set_update_item(*tray, copy);
  app.emit_to_all("update-state", to_json(copy));
}

}  // namespace

namespace change {
// Drops the last error but keeps a version found earlier, so it stays on offer during a new check.
void checking(UpdateState& s) {
  s.phase = phase::checking;
  s.error.reset();
}
void available(UpdateState& s, std::string version, std::optional<std::string> notes) {
  s.available = std::move(version);
  s.notes = std::move(notes);
  s.phase = phase::idle;
}
void none(UpdateState& s) {
  s.available.reset();
  s.phase = phase::idle;
}
// Ends in idle, not failed: a version found earlier stays available beside the error text.
void check_error(UpdateState& s, std::string text) {
  s.phase = phase::idle;
  s.error = std::move(text);
}
void downloading(UpdateState& s) { s.phase = phase::downloading; }
void failed(UpdateState& s, const std::string& text) {
  s.phase = phase::failed;
  s.error = text;
}
}  // namespace change

void set_update_checking(shell::App& app) { change_state(app, [](UpdateState& s) { change::checking(s); }); }

void set_update_available(shell::App& app, std::string version, std::optional<std::string> notes) {
  // Capturing by reference is fine here, as the change has run before change_state returns.
  change_state(app, [&](UpdateState& s) { change::available(s, std::move(version), std::move(notes)); });
}

void set_update_none(shell::App& app) { change_state(app, [](UpdateState& s) { change::none(s); }); }

void set_update_check_error(shell::App& app, std::string text) {
  change_state(app, [&](UpdateState& s) { change::check_error(s, std::move(text)); });
}

void set_update_downloading(shell::App& app) { change_state(app, [](UpdateState& s) { change::downloading(s); }); }

void set_update_failed(shell::App& app, const std::string& text) {
  change_state(app, [&](UpdateState& s) { change::failed(s, text); });
}

UpdateState current_update_state(shell::App& app) { return app.state<Updates>().state.copy(); }

}  // namespace velmora::updater
