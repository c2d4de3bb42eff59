#include "shell/devices/linux/kwin_foreground.hpp"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "shell/devices/linux/gobject_ptr.hpp"

namespace velmora::devices {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kKWin = "org.kde.KWin";
constexpr const char* kScripting = "/Scripting";
constexpr const char* kScriptingInterface = "org.kde.kwin.Scripting";
// Where the script reports to, on the query's own connection.
constexpr const char* kAnswerPath = "/ActiveWindow";
constexpr const char* kAnswerInterface = "velmora.ActiveWindow";
constexpr const char* kAnswerMember = "Report";

// What the query's thread and its caller share: the caller may stop waiting before the thread
// has cleaned up after itself.
struct Query {
  std::mutex mutex;
  std::condition_variable done;
  bool answered = false;
  std::optional<pid_t> pid;

  void finish(std::optional<pid_t> value) {
    {
      std::lock_guard lock(mutex);
      if (answered) return;
      answered = true;
      pid = value;
    }
    done.notify_all();
  }
  // The answer, or nothing once `deadline` has passed without one.
  std::optional<pid_t> wait(Clock::time_point deadline) {
    std::unique_lock lock(mutex);
    done.wait_until(lock, deadline, [&] { return answered; });
    return answered ? pid : std::nullopt;
  }
};

int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<long long>(left, 1));
}

// Who may answer a query: KWin, by the unique name that owned its name when the query began.
// Any other peer on the bus can call the query's connection too.
struct Listener {
  std::shared_ptr<Query> query;
  std::string kwin;
};

// Runs on GDBus's own thread, so the report arrives whatever the caller's threads are doing.
GDBusMessage* on_message(GDBusConnection* connection, GDBusMessage* message, gboolean incoming, gpointer data) {
  const auto& listener = *static_cast<Listener*>(data);
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
      g_strcmp0(g_dbus_message_get_path(message), kAnswerPath) != 0 ||
      g_strcmp0(g_dbus_message_get_member(message), kAnswerMember) != 0 ||
      g_strcmp0(g_dbus_message_get_sender(message), listener.kwin.c_str()) != 0)
    return message;
  std::optional<pid_t> pid;
  GVariant* body = g_dbus_message_get_body(message);
  if (body && g_variant_is_of_type(body, G_VARIANT_TYPE("(s)"))) {
    const char* text = nullptr;
    g_variant_get(body, "(&s)", &text);
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && value > 0) pid = static_cast<pid_t>(value);
  }
  listener.query->finish(pid);
  GDBusMessage* reply = g_dbus_message_new_method_reply(message);
  g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  g_object_unref(reply);
  g_object_unref(message);
  return nullptr;
}

// Calls go to KWin's unique name: the script is loaded into the process whose report counts.
GVariant* call_kwin(GDBusConnection* bus, const std::string& kwin, const std::string& path, const char* interface,
                    const char* method, GVariant* args, const GVariantType* reply, Clock::time_point deadline) {
  return g_dbus_connection_call_sync(bus, kwin.c_str(), path.c_str(), interface, method, args, reply,
                                     G_DBUS_CALL_FLAGS_NO_AUTO_START, milliseconds_until(deadline), nullptr, nullptr);
}

// The unique name that owns KWin's name now; empty when none does.
std::string kwin_owner(GDBusConnection* bus, Clock::time_point deadline) {
  GVariant* owner = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", kKWin),
                                                G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                                                milliseconds_until(deadline), nullptr, nullptr);
  if (!owner) return {};
  const char* name = nullptr;
  g_variant_get(owner, "(&s)", &name);
  std::string unique = name;
  g_variant_unref(owner);
  return unique;
}

// The pid goes as a text: KWin hands the script's numbers on as doubles.
std::string script_for(const std::string& bus_name) {
  return std::string("(function () {\n"
                     "  const window = workspace.activeWindow || workspace.activeClient;\n"
                     "  callDBus(\"") +
         bus_name + "\", \"" + kAnswerPath + "\", \"" + kAnswerInterface + "\", \"" + kAnswerMember +
         "\", window ? String(window.pid) : \"\");\n"
         "})();\n";
}

// KWin runs a loaded script once asked to: its object is "/ID" in Plasma 5, "/Scripting/ScriptID" from 6 on.
bool run_script(GDBusConnection* bus, const std::string& kwin, int id, Clock::time_point deadline) {
  for (const std::string& path : {"/" + std::to_string(id), "/Scripting/Script" + std::to_string(id)}) {
    if (GVariant* ran = call_kwin(bus, kwin, path, "org.kde.kwin.Script", "run", nullptr, nullptr, deadline)) {
      g_variant_unref(ran);
      return true;
    }
  }
  return false;
}

void ask_kwin(GDBusConnection* bus, const std::string& kwin, const std::shared_ptr<Query>& query,
              const std::string& file, Clock::time_point deadline) {
  const std::string plugin = std::string("velmora-active-window") + g_dbus_connection_get_unique_name(bus);
  GVariant* loaded = call_kwin(bus, kwin, kScripting, kScriptingInterface, "loadScript",
                               g_variant_new("(ss)", file.c_str(), plugin.c_str()), G_VARIANT_TYPE("(i)"), deadline);
  if (!loaded) return;
  gint32 id = -1;
  g_variant_get(loaded, "(i)", &id);
  g_variant_unref(loaded);
  if (id >= 0 && run_script(bus, kwin, id, deadline)) query->wait(deadline);
  // Gone with the query, whatever became of it.
  if (GVariant* unloaded = call_kwin(bus, kwin, kScripting, kScriptingInterface, "unloadScript",
                                     g_variant_new("(s)", plugin.c_str()), nullptr,
                                     Clock::now() + std::chrono::milliseconds(500)))
    g_variant_unref(unloaded);
}

void run_query(const std::shared_ptr<Query>& query, Clock::time_point deadline) {
  glib::GFree<gchar> address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!address) return query->finish(std::nullopt);
  // A connection of our own: the script's report comes to it alone, and closing it takes away
  // everything the query set up.
  glib::GObjectPtr<GDBusConnection> bus(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr));
  if (!bus) return query->finish(std::nullopt);
  const std::string kwin = kwin_owner(bus.get(), deadline);
  if (kwin.empty()) {
    query->finish(std::nullopt);
    g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
    return;
  }
  const guint filter = g_dbus_connection_add_filter(
      bus.get(), &on_message, new Listener{query, kwin},
      +[](gpointer listener) { delete static_cast<Listener*>(listener); });
  gchar* raw_path = nullptr;
  const int fd = g_file_open_tmp("velmora-kwin-XXXXXX.js", &raw_path, nullptr);
  glib::GFree<gchar> path(raw_path);
  if (fd >= 0) {
    const std::string script = script_for(g_dbus_connection_get_unique_name(bus.get()));
    const bool written = ::write(fd, script.data(), script.size()) == static_cast<ssize_t>(script.size());
    ::close(fd);
    if (written) ask_kwin(bus.get(), kwin, query, path.get(), deadline);
    g_unlink(path.get());
  }
  query->finish(std::nullopt);
  g_dbus_connection_remove_filter(bus.get(), filter);
  g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
}

}  // namespace

std::optional<pid_t> kwin_active_pid(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  auto query = std::make_shared<Query>();
  try {
    std::thread([query, deadline] { run_query(query, deadline); }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  return query->wait(deadline);
}

}  // namespace velmora::devices
