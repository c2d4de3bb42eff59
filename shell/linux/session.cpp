/*
 * Finds out what kind of desktop session the program runs in and which device routes suit it.
 * find_session_offers gathers raw facts from the Wayland compositor, the X display and the session
 * bus; classify_session turns them into a kind and capabilities; device_routes_for picks the
 * routes from those. The last two steps only compute on their arguments, so they can be tried with
 * made-up offers. portal_has_shortcuts is a separate, blocking question to the portal.
 */
#include "shell/linux/session.hpp"

#include <algorithm>
#include <cstdlib>

#include <gio/gio.h>
#include <wayland-client.h>
#include <X11/Xlib.h>

#include "shell/devices/linux/gobject_ptr.hpp"

namespace velmora::shell {
namespace {

using glib::GObjectPtr;

bool has(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

bool has_prefix(const std::vector<std::string>& list, std::string_view prefix) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& s) { return s.starts_with(prefix); });
}

std::vector<std::string> wayland_globals(wl_display* display) {
  std::vector<std::string> globals;
  // Static because libwayland keeps the pointer to the listener and does not copy it.
  static const wl_registry_listener listener = {
      +[](void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
        static_cast<std::vector<std::string>*>(data)->emplace_back(interface);
      },
      +[](void*, wl_registry*, uint32_t) {},
  };
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &listener, &globals);
  // The registry announces globals as events; the roundtrip waits until those already sent have
  // been handled, so the list is filled before it is returned.
  wl_display_roundtrip(display);
  wl_registry_destroy(registry);
  return globals;
}

std::vector<std::string> bus_names(GDBusConnection* bus) {
  std::vector<std::string> names;
  // Waits at most two seconds. A failed call gives an empty list, so classification then rests on
  // the Wayland globals alone.
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ListNames", nullptr,
                                                G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!reply) return names;
  GVariantIter* iter = nullptr;
  g_variant_get(reply, "(as)", &iter);
  const char* name = nullptr;
  while (g_variant_iter_next(iter, "&s", &name)) names.emplace_back(name);
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  return names;
}

}  // namespace

// Reads the interface's version property only to see whether it answers; the number is not used.
// The call can block for up to ten seconds, and an error or timeout counts as no.
bool portal_has_shortcuts() {
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.DBus.Properties",
      "Get", g_variant_new("(ss)", "org.freedesktop.portal.GlobalShortcuts", "version"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

Session classify_session(const SessionOffers& offers) {
  Session session;
  // Without Wayland the default session is returned, even if an X display was found.
  if (!offers.wayland) return session;
  session.xwayland = offers.x_display;
  session.data_control = has(offers.globals, "zwlr_data_control_manager_v1");
  session.virtual_keyboard = has(offers.globals, "zwp_virtual_keyboard_manager_v1");
  // KWin offers layer-shell too, so its own interfaces decide first; wlroots offers some KDE
  // protocols (server-side decorations, idle), so only Plasma's own count.
  const bool plasma = has(offers.globals, "org_kde_plasma_shell") ||
                      has(offers.globals, "org_kde_plasma_window_management") ||
                      has(offers.globals, "org_kde_kwin_fake_input");
  // The order of these tests decides mixed cases: a compositor with both gtk_shell1 and a zwlr_
  // global is GNOME, not wlroots. Bus names back up the globals where a compositor does not
  // announce its own.
  if (plasma || has(offers.bus_names, "org.kde.KWin"))
    session.kind = SessionKind::kde;
  else if (has(offers.globals, "gtk_shell1") || has(offers.bus_names, "org.gnome.Mutter.DisplayConfig") ||
           has(offers.bus_names, "org.gnome.Shell"))
    session.kind = SessionKind::gnome;
  else if (has_prefix(offers.globals, "zwlr_"))
    session.kind = SessionKind::wlroots;
  else
    session.kind = SessionKind::wayland;
  return session;
}

devices::DeviceRoutes device_routes_for(const Session& session) {
  using namespace devices;
  DeviceRoutes routes;
  if (!session.wayland()) return routes;
  if (session.data_control) routes.clipboard = ClipboardRoute::data_control;
  // Must follow the clipboard choice: data control turns bridging off, and with it the
  // compositor's copying, even on GNOME.
  routes.bridged_clipboard = routes.clipboard == ClipboardRoute::toolkit;
  routes.compositor_copies_clipboard = routes.bridged_clipboard && session.kind == SessionKind::gnome;
  // Decided by the protocol and not by the kind, so a wlroots session without a virtual keyboard
  // gets remote_desktop.
  routes.keyboard = session.virtual_keyboard ? KeyboardRoute::virtual_keyboard : KeyboardRoute::remote_desktop;
  if (session.kind == SessionKind::wlroots) routes.foreground = ForegroundRoute::sway;
  if (session.kind == SessionKind::kde) {
    routes.foreground = ForegroundRoute::kwin;
    routes.typing_consent = TypingConsent::first_paste;
  }
  routes.screen = ScreenRoute::portal;
  return routes;
}

SessionOffers find_session_offers() {
  SessionOffers offers;
  // Only a named compositor counts: a stray default socket does not make an X11 session Wayland.
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (!name || !*name) return offers;
  // The variable can outlive its compositor, so only a successful connection counts as Wayland.
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return offers;
  offers.wayland = true;
  offers.globals = wayland_globals(display);
  wl_display_disconnect(display);
  const char* x = std::getenv("DISPLAY");
  if (x && *x) {
    // DISPLAY being set is not enough either; the display must open.
    if (Display* x_display = XOpenDisplay(nullptr)) {
      offers.x_display = true;
      XCloseDisplay(x_display);
    }
  }
  if (GObjectPtr<GDBusConnection> bus{g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)})
    offers.bus_names = bus_names(bus.get());
  return offers;
}

std::string session_name(const Session& session) {
  switch (session.kind) {
    case SessionKind::x11: return "X11";
    case SessionKind::gnome: return "Wayland (GNOME)";
    case SessionKind::kde: return "Wayland (KDE)";
    case SessionKind::wlroots: return "Wayland (wlroots)";
    case SessionKind::wayland: return "Wayland";
  }
  return "Wayland";
}

}  // namespace velmora::shell
