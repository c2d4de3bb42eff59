#include "shell/linux/hotkey_actions.hpp"

#include <fmt/format.h>

#include "shell/linux/backend.hpp"
#include "shell/linux/session_hotkeys.hpp"

namespace velmora::shell {

std::string hotkey_action_command(std::string_view bus_name, std::string_view object_path, std::string_view action,
                                  const ParsedHotkey& hotkey) {
  // Hotkey texts hold letters, digits and "+" only. No single quote, so that a compositor
  // that wants the command in single quotes (sway) can take it as it is.
  return fmt::format(
      "gdbus call --session --dest {} --object-path {} --method org.gtk.Actions.Activate {} \"[<\\\"{}\\\">]\" \"{{}}\"",
      bus_name, object_path, action, hotkey_text(hotkey));
}

HotkeyActions::HotkeyActions(Backend& backend, GApplication* application, SessionHotkeys& hotkeys)
    : backend_(backend), application_(application), hotkeys_(hotkeys) {
  for (const auto name : {kHotkeyDownAction, kHotkeyUpAction}) {
    glib::GObjectPtr<GSimpleAction> action(g_simple_action_new(std::string(name).c_str(), G_VARIANT_TYPE_STRING));
    g_signal_connect_swapped(action.get(), "activate",
                             G_CALLBACK(+[](HotkeyActions* self, GVariant* parameter, GSimpleAction* a) {
                               self->on_action(a, parameter);
                             }),
                             this);
    g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(action.get()));
    actions_.push_back(std::move(action));
  }
}

HotkeyActions::~HotkeyActions() {
  for (const auto& action : actions_) {
    g_signal_handlers_disconnect_by_data(action.get(), this);
    g_action_map_remove_action(G_ACTION_MAP(application_), g_action_get_name(G_ACTION(action.get())));
  }
}

std::string HotkeyActions::command(std::string_view action, const ParsedHotkey& hotkey) const {
  const char* path = g_application_get_dbus_object_path(application_);
  const char* id = g_application_get_application_id(application_);
  if (!path || !id) return {};
  return hotkey_action_command(id, path, action, hotkey);
}

void HotkeyActions::on_action(GSimpleAction* action, GVariant* parameter) {
  auto parsed = hotkeys_.parse(g_variant_get_string(parameter, nullptr));
  if (!parsed || !hotkeys_.holds(parsed.value())) return;
  const bool down = g_action_get_name(G_ACTION(action)) == kHotkeyDownAction;
  auto& handler = backend_.app().services().on_hotkey;
  if (handler) handler(backend_.app(), parsed.value(), down ? HotkeyState::pressed : HotkeyState::released);
}

}  // namespace velmora::shell
