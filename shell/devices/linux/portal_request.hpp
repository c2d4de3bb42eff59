#pragma once
// One request to xdg-desktop-portal: the method call, then the answer, which comes later as the
// Response signal of the request object that the call names (org.freedesktop.portal.Request).
// The desktop may first ask the user, for as long as the user takes, so a request is sent and
// answered on the main context and nothing waits for it meanwhile.
#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <string>

#include "shell/devices/linux/bus_subscription.hpp"
#include "shell/devices/linux/gobject_ptr.hpp"

namespace velmora::portal {

inline constexpr char kPortal[] = "org.freedesktop.portal.Desktop";
inline constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";

// How a request ended: with the Response's code (0 granted, 1 the user cancelled it, 2 the
// desktop ended it otherwise), or without a Response.
enum class Outcome { granted, cancelled, ended, failed };

struct Answer {
  Outcome outcome = Outcome::failed;
  glib::VariantPtr results;  // the Response's a{sv}; null without a Response
  std::string failure;       // failed: why no Response came
};

struct Request {
  const char* interface = nullptr;  // "org.freedesktop.portal.Screenshot"
  const char* method = nullptr;
  // The call's parameters (floating) around its options, which hold the request's handle token
  // already: the caller adds its own options and ends the builder.
  std::function<GVariant*(GVariantBuilder& options)> parameters;
  // Past this without a Response the request is closed (a dialog of the desktop's goes) and
  // fails.
  std::chrono::milliseconds limit{};
};

// Sends the request, from any thread; `answered` runs once, on the main context. It fails when
// the call fails, when the portal leaves the bus first, or when the limit passes.
void ask(GDBusConnection* bus, Request request, std::function<void(Answer)> answered);

// Runs `gone` on the calling thread's main context whenever the portal's process leaves the bus
// (it ended, crashed or was replaced), as long as the subscription lives.
glib::BusSubscription on_portal_gone(GDBusConnection* bus, std::function<void()> gone);

// A D-Bus error's message without the remote error's name.
std::string remote_message(GError* error);

}  // namespace velmora::portal
