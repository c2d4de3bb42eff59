#include "shell/devices/linux/portal_keyboard.hpp"

#include <X11/X.h>
#include <X11/keysym.h>
#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <utility>

#include "shell/devices/linux/gobject_ptr.hpp"
#include "shell/devices/linux/key_symbols.hpp"

namespace velmora::devices {
namespace {

constexpr char kPortal[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kRemoteDesktop[] = "org.freedesktop.portal.RemoteDesktop";
constexpr guint32 kKeyboardDevice = 1;
constexpr guint32 kPersistUntilRevoked = 2;
// Persistence (persist_mode, restore_token) came with the interface's version 2.
constexpr guint32 kPersistingVersion = 2;
constexpr int kKeyCallMs = 1000;
constexpr char kUntilRestart[] = "; Wayland windows get no keys until the program starts again";

struct VariantDeleter {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;

std::string remote_message(GError* error) {
  if (!error) return "unknown error";
  g_dbus_error_strip_remote_error(error);
  return error->message ? error->message : "unknown error";
}

PortalPermissionStore& permission_store() {
  static PortalPermissionStore store;
  return store;
}

// The answer to one portal request: the Response's code and results, or the failure of the
// call itself (then `failure` says why).
using Then = std::function<void(guint32 code, GVariant* results, const std::string& failure)>;

struct Asked {
  Then then;
  GDBusConnection* bus = nullptr;
  guint subscription = 0;
  bool done = false;
  void finish(guint32 code, GVariant* results, const std::string& failure) {
    if (done) return;
    done = true;
    if (subscription != 0) g_dbus_connection_signal_unsubscribe(bus, std::exchange(subscription, 0));
    then(code, results, failure);
  }
};
using AskedPtr = std::shared_ptr<Asked>;

enum class State { closed, opening, open, refused };

// The one session of the program, driven on the main loop; workers wait for its answer.
class PortalSession {
 public:
  // Lives as long as the process: its bus connection holds the desktop's session.
  static PortalSession& get() {
    static auto* session = new PortalSession;
    return *session;
  }

  void wait(std::chrono::milliseconds limit) {
    bool start = false;
    {
      std::lock_guard lock(mutex_);
      if (state_ == State::closed) {
        state_ = State::opening;
        start = true;
      }
    }
    if (start)
      g_main_context_invoke(
          nullptr,
          +[](gpointer) -> gboolean {
            get().open();
            return G_SOURCE_REMOVE;
          },
          nullptr);
    if (g_main_context_is_owner(g_main_context_default())) return;
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return state_ != State::opening; });
  }

  Result<std::unique_ptr<Keyboard>> keyboard();

 private:
  void open();
  void ask(const char* method, const std::function<GVariant*(const std::string& token)>& parameters, Then then);
  void create_session();
  void select_devices();
  void start();
  void opened(guint32 devices);
  void tap_control(bool down);
  void ready();
  void refuse(const std::string& why) {
    if (!handle_.empty()) {
      g_dbus_connection_call(bus_.get(), kPortal, handle_.c_str(), "org.freedesktop.portal.Session", "Close", nullptr,
                             nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
      handle_.clear();
    }
    std::lock_guard lock(mutex_);
    state_ = State::refused;
    why_ = why + kUntilRestart;
    changed_.notify_all();
  }
  std::string request_path(const std::string& token) const {
    std::string sender = g_dbus_connection_get_unique_name(bus_.get()) + 1;  // without the ':'
    for (char& c : sender)
      if (c == '.') c = '_';
    return std::string(kPortalPath) + "/request/" + sender + "/" + token;
  }
  std::string token() { return "velmora_keys" + std::to_string(++tokens_); }

  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::closed;
  std::string why_;
  // Main thread only, apart from what keyboard() reads under the lock.
  glib::GObjectPtr<GDBusConnection> bus_;
  guint32 version_ = 0;
  std::string handle_;
  guint closed_ = 0;
  unsigned tokens_ = 0;
};

void PortalSession::ask(const char* method, const std::function<GVariant*(const std::string& token)>& parameters,
                        Then then) {
  const std::string handle_token = token();
  auto asked = std::make_shared<Asked>();
  asked->then = std::move(then);
  asked->bus = bus_.get();
  // Listening before the call: the answer may come before the call's reply.
  asked->subscription = g_dbus_connection_signal_subscribe(
      bus_.get(), kPortal, "org.freedesktop.portal.Request", "Response", request_path(handle_token).c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* response, gpointer data) {
        if (!g_variant_is_of_type(response, G_VARIANT_TYPE("(ua{sv})"))) return;
        guint32 code = 2;
        GVariant* results = nullptr;
        g_variant_get(response, "(u@a{sv})", &code, &results);
        VariantPtr owned(results);
        AskedPtr keep = *static_cast<AskedPtr*>(data);  // the unsubscribe frees `data`
        keep->finish(code, results, "");
      },
      new AskedPtr(asked), +[](gpointer data) { delete static_cast<AskedPtr*>(data); });
  g_dbus_connection_call(
      bus_.get(), kPortal, kPortalPath, kRemoteDesktop, method, parameters(handle_token), G_VARIANT_TYPE("(o)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      +[](GObject* bus, GAsyncResult* result, gpointer data) {
        std::unique_ptr<AskedPtr> waiting(static_cast<AskedPtr*>(data));
        GError* error = nullptr;
        VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error));
        if (reply) return;
        glib::GErrorPtr owned(error);
        (*waiting)->finish(2, nullptr, remote_message(error));
      },
      new AskedPtr(asked));
}

void PortalSession::open() {
  glib::GErrorPtr no_bus;
  bus_ = glib::GObjectPtr<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, no_bus.out()));
  if (!bus_) return refuse("no session bus: " + no_bus.message());
  g_dbus_connection_call(
      bus_.get(), kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kRemoteDesktop, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      +[](GObject* bus, GAsyncResult* result, gpointer) {
        auto& self = get();
        GError* error = nullptr;
        VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error));
        glib::GErrorPtr owned(error);
        if (!reply) return self.refuse("no RemoteDesktop portal: " + remote_message(error));
        GVariant* value = nullptr;
        g_variant_get(reply.get(), "(v)", &value);
        VariantPtr version(value);
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) self.version_ = g_variant_get_uint32(value);
        self.create_session();
      },
      nullptr);
}

void PortalSession::create_session() {
  const std::string session_token = token();
  ask("CreateSession",
      [&](const std::string& handle_token) {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handle_token.c_str()));
        g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(session_token.c_str()));
        return g_variant_new("(a{sv})", &options);
      },
      [this](guint32 code, GVariant* results, const std::string& failure) {
        if (!failure.empty()) return refuse("the RemoteDesktop portal gives no session: " + failure);
        const gchar* handle = nullptr;
        if (code != 0 || !g_variant_lookup(results, "session_handle", "&s", &handle) || !handle)
          return refuse("the RemoteDesktop portal gives no session");
        handle_ = handle;
        select_devices();
      });
}

void PortalSession::select_devices() {
  ask("SelectDevices",
      [this](const std::string& handle_token) {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handle_token.c_str()));
        g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(kKeyboardDevice));
        if (version_ >= kPersistingVersion) {
          g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
          const auto& store = permission_store();
          if (const std::string kept = store.load ? store.load() : ""; !kept.empty())
            g_variant_builder_add(&options, "{sv}", "restore_token", g_variant_new_string(kept.c_str()));
        }
        return g_variant_new("(oa{sv})", handle_.c_str(), &options);
      },
      [this](guint32 code, GVariant*, const std::string& failure) {
        if (!failure.empty()) return refuse("the RemoteDesktop portal offers no keyboard: " + failure);
        if (code != 0) return refuse("the RemoteDesktop portal offers no keyboard");
        start();
      });
}

void PortalSession::start() {
  ask("Start",
      [this](const std::string& handle_token) {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handle_token.c_str()));
        return g_variant_new("(osa{sv})", handle_.c_str(), "", &options);
      },
      [this](guint32 code, GVariant* results, const std::string& failure) {
        if (!failure.empty()) return refuse("the RemoteDesktop portal did not start: " + failure);
        if (code == 1) return refuse("the user did not let the program type through the RemoteDesktop portal");
        if (code != 0) return refuse("the RemoteDesktop portal did not start");
        guint32 devices = 0;
        (void)g_variant_lookup(results, "devices", "u", &devices);
        const gchar* kept = nullptr;
        const auto& store = permission_store();
        if (g_variant_lookup(results, "restore_token", "&s", &kept) && kept && store.save) store.save(kept);
        opened(devices);
      });
}

void PortalSession::opened(guint32 devices) {
  if (!(devices & kKeyboardDevice)) return refuse("the RemoteDesktop portal gave no keyboard");
  // The desktop may end the session (the user stops the sharing): the next need asks again.
  closed_ = g_dbus_connection_signal_subscribe(
      bus_.get(), kPortal, "org.freedesktop.portal.Session", "Closed", handle_.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection* bus, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer) {
        auto& self = get();
        g_dbus_connection_signal_unsubscribe(bus, std::exchange(self.closed_, 0));
        std::lock_guard lock(self.mutex_);
        self.state_ = State::closed;
        self.handle_.clear();
      },
      nullptr, nullptr);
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
        VariantPtr(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr));
        get().tap_control(false);
      }
           : +[](GObject* bus, GAsyncResult* result, gpointer) {
               VariantPtr(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr));
               get().ready();
             },
      nullptr);
}

void PortalSession::ready() {
  std::lock_guard lock(mutex_);
  if (state_ == State::opening) state_ = State::open;
  changed_.notify_all();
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
    VariantPtr reply(g_dbus_connection_call_sync(
        bus_.get(), kPortal, kPortalPath, kRemoteDesktop, "NotifyKeyboardKeysym",
        g_variant_new("(o@a{sv}iu)", session_.c_str(), g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0),
                      static_cast<gint32>(keysym_of(key)), down ? 1u : 0u),
        nullptr, G_DBUS_CALL_FLAGS_NONE, kKeyCallMs, nullptr, &error));
    glib::GErrorPtr owned(error);
    if (!reply) return fail("the RemoteDesktop portal refused the key: " + remote_message(error));
    return {};
  }
  glib::GObjectPtr<GDBusConnection> bus_;
  std::string session_;
};

Result<std::unique_ptr<Keyboard>> PortalSession::keyboard() {
  std::lock_guard lock(mutex_);
  switch (state_) {
    case State::open: return std::unique_ptr<Keyboard>(std::make_unique<PortalKeyboard>(bus_, handle_));
    case State::refused: return fail(why_);
    case State::opening:
    case State::closed: break;
  }
  return fail("the desktop has not answered yet whether the program may type");
}

}  // namespace

void wait_for_portal_keyboard(std::chrono::milliseconds limit) { PortalSession::get().wait(limit); }

Result<std::unique_ptr<Keyboard>> make_portal_keyboard() {
  auto& session = PortalSession::get();
  // The first need opens the session, should nobody have asked for it before.
  session.wait(std::chrono::milliseconds(0));
  return session.keyboard();
}

void keep_portal_permission(PortalPermissionStore store) { permission_store() = std::move(store); }

}  // namespace velmora::devices
