/*
 * Makes hotkeys reachable as D-Bus methods and builds the shell commands that call them. The
 * constructor exports the interface on the application's connection, and command() yields text
 * once that has worked. When a desktop binding runs such a command, the call arrives in on_call,
 * which checks the hotkey against those held now and passes it to the program's hotkey handler.
 * The GApplication must be registered before construction, because it has no connection or object
 * path until then.
 */
#include "shell/linux/hotkey_actions.hpp"

#include <fmt/format.h>

#include "shell/linux/backend.hpp"
#include "shell/linux/session_hotkeys.hpp"
#include "shell/log.hpp"

namespace velmora::shell {
namespace {

constexpr std::string_view kLog = "mirel_lib";

std::string interface_name(std::string_view application_id) { return std::string(application_id) + ".Hotkeys"; }

}  // namespace

// For the bus name "a.b", the path "/a/b" and the method "Press" this gives "gdbus call --session
// --dest a.b --object-path /a/b --method a.b.Hotkeys.Press" and then the hotkey text.
std::string hotkey_action_command(std::string_view bus_name, std::string_view object_path, std::string_view method,
                                  const ParsedHotkey& hotkey) {
  // A hotkey text holds letters, digits and "+" only, and gdbus takes an argument of a string
  // method as it stands: the command needs no quote and no backslash, so sway's config reader
  // (which drops the backslash of \") and its IPC run the same command.
  return fmt::format("gdbus call --session --dest {} --object-path {} --method {}.{} {}", bus_name, object_path,
                     interface_name(bus_name), method, hotkey_text(hotkey));
}

HotkeyActions::HotkeyActions(Backend& backend, GApplication* application, SessionHotkeys& hotkeys)
    : backend_(backend), application_(application), hotkeys_(hotkeys) {
  GDBusConnection* bus = g_application_get_dbus_connection(application_);
  const char* path = g_application_get_dbus_object_path(application_);
  const char* id = g_application_get_application_id(application_);
  if (!bus || !path || !id) return;
  const std::string xml = fmt::format(
      "<node><interface name='{}'>"
      "<method name='{}'><arg type='s' name='hotkey' direction='in'/></method>"
      "<method name='{}'><arg type='s' name='hotkey' direction='in'/></method>"
      "</interface></node>",
      interface_name(id), kHotkeyPressMethod, kHotkeyReleaseMethod);
  glib::GErrorPtr error;
  node_.reset(g_dbus_node_info_new_for_xml(xml.c_str(), error.out()));
  if (!node_) {
    log::warn(kLog, "hotkeys on the session bus: {}", error.message());
    return;
  }
  // GDBus answers calls whose arguments are not one string itself.
  static const GDBusInterfaceVTable vtable = {
      +[](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
          GDBusMethodInvocation* invocation, gpointer self) {
        static_cast<HotkeyActions*>(self)->on_call(method, parameters, invocation);
      },
      nullptr, nullptr, {}};
  // The bus keeps `this` as the callback's data, which is why the object cannot be copied and
  // unregisters itself in its destructor.
  registration_ = g_dbus_connection_register_object(bus, path, node_->interfaces[0], &vtable, this, nullptr, error.out());
  if (!registration_) {
    log::warn(kLog, "hotkeys on the session bus: {}", error.message());
    return;
  }
  // Held from here on, so a registration_ other than 0 means that bus_ is set, which the
  // destructor relies on.
  bus_ = glib::GObjectPtr<GDBusConnection>::ref(bus);
}

HotkeyActions::~HotkeyActions() {
  if (registration_) g_dbus_connection_unregister_object(bus_.get(), registration_);
}

std::string HotkeyActions::command(std::string_view method, const ParsedHotkey& hotkey) const {
  const char* path = g_application_get_dbus_object_path(application_);
  const char* id = g_application_get_application_id(application_);
  // The hotkey classes take the empty text as a failed registration, so no binding is made to a
  // method that is not exported.
  if (!registration_ || !path || !id) return {};
  return hotkey_action_command(id, path, method, hotkey);
}

void HotkeyActions::on_call(std::string_view method, GVariant* parameters, GDBusMethodInvocation* invocation) {
  const char* text = nullptr;
  // "&s" copies nothing: the text belongs to `parameters` and is valid as long as they are.
  g_variant_get(parameters, "(&s)", &text);
  auto parsed = hotkeys_.parse(text);
  // A binding can outlive its hotkey; such a call is answered like the others but reaches no
  // handler.
  if (parsed && hotkeys_.holds(parsed.value())) {
    auto& handler = backend_.app().services().on_hotkey;
    // GDBus lets through just the two methods of the interface description, so whatever is not the
    // press is the release.
    const auto state = method == kHotkeyPressMethod ? HotkeyState::pressed : HotkeyState::released;
    if (handler) handler(backend_.app(), parsed.value(), state);
  }
  // The answer comes once the hotkey has been handled.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace velmora::shell
