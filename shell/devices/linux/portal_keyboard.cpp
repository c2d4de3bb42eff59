#include "shell/devices/linux/portal_keyboard.hpp"

#include <X11/X.h>
#include <X11/keysym.h>
#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <utility>

#include "shell/devices/linux/bus_subscription.hpp"
#include "shell/devices/linux/gobject_ptr.hpp"
#include "shell/devices/linux/key_symbols.hpp"
#include "shell/devices/linux/portal_request.hpp"

namespace velmora::devices {
namespace {

constexpr char kRemoteDesktop[] = "org.freedesktop.portal.RemoteDesktop";
constexpr guint32 kKeyboardDevice = 1;
constexpr guint32 kPersistUntilRevoked = 2;
// Persistence (persist_mode, restore_token) came with the interface's version 2.
constexpr guint32 kPersistingVersion = 2;
constexpr int kKeyCallMs = 1000;
// The start may wait for the user in the desktop's dialog.
constexpr auto kRequestLimit = std::chrono::seconds(60);
constexpr char kUntilRestart[] = "; Wayland windows get no keys until the program starts again";
constexpr char kAskedAgain[] = "; the next dictation asks again";

using portal::kPortal;
using portal::kPortalPath;
using portal::Outcome;

PortalPermissionStore& permission_store() {
  static PortalPermissionStore store;
  return store;
}

// failed: the last opening failed, not by the user's answer; a new dictation asks again.
// refused: the user said no; nothing asks again while the program runs.
enum class State { closed, opening, open, failed, refused };

// The one session of the program, driven on the main loop; workers wait for its answer.
class PortalSession {
 public:
  // Lives as long as the process: its bus connection holds the desktop's session.
  static PortalSession& get() {
    static auto* session = new PortalSession;
    return *session;
  }

  // Starts the opening when no session is open or being opened; after a failure only when
  // `again`. Any thread.
  void ask(bool again) {
    {
      std::lock_guard lock(mutex_);
      if (state_ != State::closed && !(again && state_ == State::failed)) return;
      state_ = State::opening;
    }
    g_main_context_invoke(
        nullptr,
        +[](gpointer) -> gboolean {
          get().open();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }

  void wait(std::chrono::milliseconds limit) {
    if (g_main_context_is_owner(g_main_context_default())) return;
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return state_ != State::opening; });
  }

  Result<std::unique_ptr<Keyboard>> keyboard();

 private:
  void open();
  void ask_portal(const char* method, std::function<GVariant*(GVariantBuilder& options)> parameters,
                  std::function<void(portal::Answer)> then);
  void create_session();
  void select_devices();
  void start();
  void opened(guint32 devices);
  void tap_control(bool down);
  void ready();
  void portal_gone();
  void close_session() {
    if (handle_.empty()) return;
    g_dbus_connection_call(bus_.get(), kPortal, handle_.c_str(), "org.freedesktop.portal.Session", "Close", nullptr,
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    handle_.clear();
    closed_ = {};
  }
  void end(State state, std::string why) {
    close_session();
    std::lock_guard lock(mutex_);
    state_ = state;
    why_ = std::move(why);
    changed_.notify_all();
  }
  // The opening failed for a reason of the desktop's (it failed, timed out, left the bus).
  void fail_opening(const std::string& why) { end(State::failed, why + kAskedAgain); }
  // The user's answer: it holds while the program runs.
  void refuse(const std::string& why) { end(State::refused, why + kUntilRestart); }
  static std::string because(const std::string& what, const portal::Answer& answer) {
    return answer.failure.empty() ? what : what + ": " + answer.failure;
  }
  std::string token() { return "velmora_keys" + std::to_string(++tokens_); }

  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::closed;
  std::string why_;
  // Main thread only, apart from what keyboard() reads under the lock.
  glib::GObjectPtr<GDBusConnection> bus_;
  glib::BusSubscription gone_;
  guint32 version_ = 0;
  std::string handle_;
  glib::BusSubscription closed_;
  unsigned tokens_ = 0;
};

void PortalSession::ask_portal(const char* method, std::function<GVariant*(GVariantBuilder& options)> parameters,
                               std::function<void(portal::Answer)> then) {
  portal::ask(bus_.get(), {kRemoteDesktop, method, std::move(parameters), kRequestLimit}, std::move(then));
}

void PortalSession::open() {
  if (!bus_) {
    glib::GErrorPtr no_bus;
    bus_ = glib::GObjectPtr<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, no_bus.out()));
    if (!bus_) return fail_opening("no session bus: " + no_bus.message());
    // A portal that restarts takes its sessions and requests with it.
    gone_ = portal::on_portal_gone(bus_.get(), [] { get().portal_gone(); });
  }
  g_dbus_connection_call(
      bus_.get(), kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kRemoteDesktop, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      +[](GObject* bus, GAsyncResult* result, gpointer) {
        auto& self = get();
        GError* error = nullptr;
        glib::VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error));
        glib::GErrorPtr owned(error);
        if (!reply) return self.fail_opening("no RemoteDesktop portal: " + portal::remote_message(error));
        GVariant* value = nullptr;
        g_variant_get(reply.get(), "(v)", &value);
        glib::VariantPtr version(value);
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) self.version_ = g_variant_get_uint32(value);
        self.create_session();
      },
      nullptr);
}

void PortalSession::create_session() {
  ask_portal(
      "CreateSession",
      [session_token = token()](GVariantBuilder& options) {
        g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(session_token.c_str()));
        return g_variant_new("(a{sv})", &options);
      },
      [this](portal::Answer answer) {
        const gchar* handle = nullptr;
        if (answer.outcome != Outcome::granted ||
            !g_variant_lookup(answer.results.get(), "session_handle", "&s", &handle) || !handle)
          return fail_opening(because("the RemoteDesktop portal gives no session", answer));
        handle_ = handle;
        select_devices();
      });
}

void PortalSession::select_devices() {
  ask_portal(
      "SelectDevices",
      [this](GVariantBuilder& options) {
        g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(kKeyboardDevice));
        if (version_ >= kPersistingVersion) {
          g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
          const auto& store = permission_store();
          if (const std::string kept = store.load ? store.load() : ""; !kept.empty())
            g_variant_builder_add(&options, "{sv}", "restore_token", g_variant_new_string(kept.c_str()));
        }
        return g_variant_new("(oa{sv})", handle_.c_str(), &options);
      },
      [this](portal::Answer answer) {
        if (answer.outcome != Outcome::granted) return fail_opening(because("the RemoteDesktop portal offers no keyboard", answer));
        start();
      });
}

void PortalSession::start() {
  ask_portal(
      "Start",
      [this](GVariantBuilder& options) { return g_variant_new("(osa{sv})", handle_.c_str(), "", &options); },
      [this](portal::Answer answer) {
        if (answer.outcome == Outcome::cancelled)
          return refuse("the user did not let the program type through the RemoteDesktop portal");
        if (answer.outcome != Outcome::granted) return fail_opening(because("the RemoteDesktop portal did not start", answer));
        guint32 devices = 0;
        (void)g_variant_lookup(answer.results.get(), "devices", "u", &devices);
        const gchar* kept = nullptr;
        const auto& store = permission_store();
        if (g_variant_lookup(answer.results.get(), "restore_token", "&s", &kept) && kept && store.save) store.save(kept);
        opened(devices);
      });
}

void PortalSession::opened(guint32 devices) {
  // The user let the program have the session, but not its keyboard.
  if (!(devices & kKeyboardDevice)) return refuse("the RemoteDesktop portal gave no keyboard");
  // The desktop may end the session (the user stops the sharing): the next need asks again.
  closed_ = glib::BusSubscription(
      bus_.get(), kPortal, "org.freedesktop.portal.Session", "Closed", handle_.c_str(),
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer) {
        auto& self = get();
        self.closed_ = {};
        std::lock_guard lock(self.mutex_);
        self.handle_.clear();
        self.state_ = State::closed;
      },
      nullptr);
  // mutter makes the session's keyboard at its first key and drops the keys that come before
  // it has it: a tap of Control, which types nothing, makes it now rather than at the paste.
  tap_control(true);
}

// The portal passes each key on from a thread of its own, so a key goes only once the one
// before it is through, and the keyboard is there once the tap has ended.
void PortalSession::tap_control(bool down) {
  if (handle_.empty()) return ready();
  g_dbus_connection_call(
      bus_.get(), kPortal, kPortalPath, kRemoteDesktop, "NotifyKeyboardKeysym",
      g_variant_new("(o@a{sv}iu)", handle_.c_str(), g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0),
                    static_cast<gint32>(XK_Control_L), down ? 1u : 0u),
      nullptr, G_DBUS_CALL_FLAGS_NONE, kKeyCallMs, nullptr,
      down ? +[](GObject* bus, GAsyncResult* result, gpointer) {
        glib::VariantPtr(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr));
        get().tap_control(false);
      }
           : +[](GObject* bus, GAsyncResult* result, gpointer) {
               glib::VariantPtr(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr));
               get().ready();
             },
      nullptr);
}

void PortalSession::ready() {
  // The portal left while the session was being made.
  if (handle_.empty()) return fail_opening("the portal left the bus");
  std::lock_guard lock(mutex_);
  if (state_ == State::opening) state_ = State::open;
  changed_.notify_all();
}

// An open session went with the portal: the next need opens a new one. A request that was
// open fails by itself.
void PortalSession::portal_gone() {
  closed_ = {};
  std::lock_guard lock(mutex_);
  handle_.clear();
  if (state_ == State::open) state_ = State::closed;
}

class PortalKeyboard final : public Keyboard {
 public:
  PortalKeyboard(glib::GObjectPtr<GDBusConnection> bus, std::string session)
      : bus_(std::move(bus)), session_(std::move(session)) {}
  Status press(Key key) override { return send(key, true); }
  Status release(Key key) override { return send(key, false); }

 private:
  Status send(Key key, bool down) {
    GError* error = nullptr;
    glib::VariantPtr reply(g_dbus_connection_call_sync(
        bus_.get(), kPortal, kPortalPath, kRemoteDesktop, "NotifyKeyboardKeysym",
        g_variant_new("(o@a{sv}iu)", session_.c_str(), g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0),
                      static_cast<gint32>(keysym_of(key)), down ? 1u : 0u),
        nullptr, G_DBUS_CALL_FLAGS_NONE, kKeyCallMs, nullptr, &error));
    glib::GErrorPtr owned(error);
    if (!reply) return fail("the RemoteDesktop portal refused the key: " + portal::remote_message(error));
    return {};
  }
  glib::GObjectPtr<GDBusConnection> bus_;
  std::string session_;
};

Result<std::unique_ptr<Keyboard>> PortalSession::keyboard() {
  std::lock_guard lock(mutex_);
  switch (state_) {
    case State::open: return std::unique_ptr<Keyboard>(std::make_unique<PortalKeyboard>(bus_, handle_));
    case State::failed:
    case State::refused: return fail(why_);
    case State::opening:
    case State::closed: break;
  }
  return fail("the desktop has not answered yet whether the program may type");
}

}  // namespace

void ask_for_portal_keyboard() { PortalSession::get().ask(true); }

void wait_for_portal_keyboard(std::chrono::milliseconds limit) {
  auto& session = PortalSession::get();
  session.ask(false);
  session.wait(limit);
}

Result<std::unique_ptr<Keyboard>> make_portal_keyboard() {
  auto& session = PortalSession::get();
  // The first need opens the session, should nobody have asked for it before.
  session.ask(false);
  return session.keyboard();
}

void keep_portal_permission(PortalPermissionStore store) { permission_store() = std::move(store); }

}  // namespace velmora::devices
