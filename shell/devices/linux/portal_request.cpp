/*
 * Sends one portal call over D-Bus and turns whichever comes first, the Response signal, a failed
 * call, the portal leaving the bus or the timer, into a single Answer. ask brings the work onto
 * the default main context, start sets up the subscriptions and the timer before it makes the
 * call, and finish ends them. The callbacks share one Pending, kept alive by the references they
 * carry as callback data. It has no lock, because after ask hands it over only that context
 * touches it.
 */
#include "shell/devices/linux/portal_request.hpp"

#include <atomic>
#include <memory>
#include <utility>

namespace velmora::portal {
namespace {

constexpr char kRequest[] = "org.freedesktop.portal.Request";

// The request object the portal makes for a handle token: .../request/SENDER/TOKEN, SENDER
// being our unique name without its ':' and with '_' for '.'.
std::string request_path(GDBusConnection* bus, const std::string& token) {
  // The + 1 skips the ':'. For the unique name ":1.42" and the token "velmora3" the path ends in
  // /request/1_42/velmora3.
  std::string sender = g_dbus_connection_get_unique_name(bus) + 1;
  for (char& c : sender)
    if (c == '.') c = '_';
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

std::string next_token() {
  static std::atomic<unsigned> tokens{0};
  return "velmora" + std::to_string(++tokens);
}

// Any code other than 0 and 1, so also one above 2, counts as ended.
Outcome outcome_of(guint32 code) {
  switch (code) {
    case 0: return Outcome::granted;
    case 1: return Outcome::cancelled;
    default: return Outcome::ended;
  }
}

struct Pending {
  glib::GObjectPtr<GDBusConnection> bus;
  Request request;
  std::function<void(Answer)> answered;
  std::string path;  // the request object listened to
  glib::BusSubscription response, gone;
  guint timer = 0;
  // Set by the first outcome; finish ignores the ones that follow.
  bool done = false;
};
using PendingPtr = std::shared_ptr<Pending>;

// A request's handle as the data of a GLib callback, freed by GLib.
gpointer hold(const PendingPtr& pending) { return new PendingPtr(pending); }
void release(gpointer data) { delete static_cast<PendingPtr*>(data); }
// Returns a copy, so the Pending outlives the callback even when finish drops the subscription and
// GLib frees the data.
PendingPtr held(gpointer data) { return *static_cast<PendingPtr*>(data); }

void finish(const PendingPtr& pending, Answer answer) {
  if (pending->done) return;
  pending->done = true;
  pending->response = {};
  pending->gone = {};
  if (pending->timer) g_source_remove(std::exchange(pending->timer, 0));
  // Moved out of the Pending, so the callback and what it captured go when finish returns, even if
  // the call's reply is still outstanding and holds the Pending.
  auto answered = std::move(pending->answered);
  answered(std::move(answer));
}

Answer failure(std::string why) {
  Answer answer;
  answer.failure = std::move(why);
  return answer;
}

void listen(const PendingPtr& pending, const std::string& path) {
  pending->path = path;
  pending->response = glib::BusSubscription(
      pending->bus.get(), kPortal, kRequest, "Response", path.c_str(),
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters, gpointer data) {
        // g_variant_get needs a value that fits its format string, so a signal of another shape is
        // ignored and the request goes on waiting.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
        guint32 code = 2;
        GVariant* results = nullptr;
        // The @ hands over a reference of our own to the dictionary, which answer.results then
        // keeps.
        g_variant_get(parameters, "(u@a{sv})", &code, &results);
        Answer answer;
        answer.outcome = outcome_of(code);
        answer.results.reset(results);
        finish(held(data), std::move(answer));
      },
      hold(pending), &release);
}

void start(const PendingPtr& pending) {
  GDBusConnection* bus = pending->bus.get();
  if (!bus) return finish(pending, failure("no session bus"));
  const std::string token = next_token();
  // Listening before the call: the answer may come before the call's reply.
  listen(pending, request_path(bus, token));
  // The subscription is stored in the Pending itself, so a strong pointer here would make the
  // Pending own itself until finish clears it.
  pending->gone = on_portal_gone(bus, [weak = std::weak_ptr<Pending>(pending)] {
    if (auto pending = weak.lock()) finish(pending, failure("the portal left the bus"));
  });
  pending->timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(pending->request.limit.count()),
      +[](gpointer data) -> gboolean {
        const PendingPtr pending = held(data);
        pending->timer = 0;  // this source ends with this call
        // Sent before finish and without a callback: nobody waits for the outcome of Close, and
        // the request fails either way.
        g_dbus_connection_call(pending->bus.get(), kPortal, pending->path.c_str(), kRequest, "Close", nullptr, nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
        finish(pending, failure("the desktop did not answer"));
        return G_SOURCE_REMOVE;
      },
      hold(pending), &release);

  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  // The portal builds its request object's path from this token, so it must be the one listen was
  // given above.
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_dbus_connection_call(
      bus, kPortal, kPortalPath, pending->request.interface, pending->request.method,
      pending->request.parameters(options), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
      static_cast<int>(pending->request.limit.count()), nullptr,
      +[](GObject* bus, GAsyncResult* result, gpointer data) {
        const PendingPtr pending = held(data);
        // An async call has no destroy notify for its data, so the reference is freed by hand,
        // after the copy above has secured the Pending.
        release(data);
        GError* error = nullptr;
        glib::VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error));
        // Frees the error on every return; remote_message edits it in place before that.
        glib::GErrorPtr owned(error);
        if (!reply) return finish(pending, failure(remote_message(error)));
        const gchar* handle = nullptr;
        g_variant_get(reply.get(), "(&o)", &handle);
        // A portal older than handle tokens names a request object of its own making.
        if (!pending->done && handle && pending->path != handle) listen(pending, handle);
      },
      hold(pending));
}

}  // namespace

// With no bus and a caller that owns the main context, `answered` runs before ask returns, so the
// caller must not hold a lock that it takes.
void ask(GDBusConnection* bus, Request request, std::function<void(Answer)> answered) {
  auto pending = std::make_shared<Pending>();
  pending->bus = glib::GObjectPtr<GDBusConnection>::ref(bus);
  pending->request = std::move(request);
  pending->answered = std::move(answered);
  // Subscriptions, the timer and the call's reply all belong to the context they start on.
  GMainContext* main = g_main_context_default();
  // Ownership counts, not the thread: on the main thread before its loop runs this is false, and
  // the request starts from the idle source once the loop turns.
  if (g_main_context_is_owner(main)) return start(pending);
  GSource* idle = g_idle_source_new();
  g_source_set_callback(
      idle,
      +[](gpointer data) -> gboolean {
        start(held(data));
        return G_SOURCE_REMOVE;
      },
      hold(pending), &release);
  g_source_attach(idle, main);
  g_source_unref(idle);
}

glib::BusSubscription on_portal_gone(GDBusConnection* bus, std::function<void()> gone) {
  return glib::BusSubscription(
      bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters, gpointer data) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
        const gchar* old_owner = nullptr;
        // The new owner is skipped, so a replaced portal counts as gone too: ":1.20" to ":1.31"
        // runs `gone`, "" to ":1.31" does not.
        g_variant_get(parameters, "(&s&s&s)", nullptr, &old_owner, nullptr);
        // A first owner (the portal started on our call) takes nothing away.
        if (old_owner && *old_owner) (*static_cast<std::function<void()>*>(data))();
      },
      new std::function<void()>(std::move(gone)), +[](gpointer data) { delete static_cast<std::function<void()>*>(data); },
      kPortal);
}

// Strips the prefix inside the caller's error: "GDBus.Error:org.example.Failed: no backend"
// becomes "no backend".
std::string remote_message(GError* error) {
  if (!error) return "unknown error";
  g_dbus_error_strip_remote_error(error);
  return error->message ? error->message : "unknown error";
}

}  // namespace velmora::portal
