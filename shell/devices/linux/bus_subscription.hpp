#pragma once
// A D-Bus signal subscription that ends with its owner. It holds its connection, so the
// unsubscribe always has a live connection to go to, whatever is freed first.
#include <gio/gio.h>

#include <utility>

namespace velmora::glib {

class BusSubscription {
 public:
  BusSubscription() = default;
  // The signals that match (a null filter matches all) reach `handler` with `data` on the
  // thread-default main context of the caller, until the subscription goes.
  // `free_data`, when given, frees `data` once no signal can reach `handler` any more (GLib
  // calls it a little after the subscription ends), and at once when there is no bus.
  // `arg0`, when given, is what the signal's first argument must be.
  BusSubscription(GDBusConnection* bus, const char* sender, const char* interface, const char* member,
                  const char* path, GDBusSignalCallback handler, gpointer data, GDestroyNotify free_data = nullptr,
                  const char* arg0 = nullptr)
      : bus_(bus ? static_cast<GDBusConnection*>(g_object_ref(bus)) : nullptr) {
    if (bus_)
      id_ = g_dbus_connection_signal_subscribe(bus_, sender, interface, member, path, arg0,
                                               G_DBUS_SIGNAL_FLAGS_NONE, handler, data, free_data);
    else if (free_data)
      free_data(data);
  }
  BusSubscription(BusSubscription&& o) noexcept
      : bus_(std::exchange(o.bus_, nullptr)), id_(std::exchange(o.id_, 0)) {}
  BusSubscription& operator=(BusSubscription&& o) noexcept {
    if (this != &o) {
      end();
      bus_ = std::exchange(o.bus_, nullptr);
      id_ = std::exchange(o.id_, 0);
    }
    return *this;
  }
  BusSubscription(const BusSubscription&) = delete;
  BusSubscription& operator=(const BusSubscription&) = delete;
  ~BusSubscription() { end(); }

  explicit operator bool() const { return id_ != 0; }

 private:
  void end() {
    if (bus_ && id_) g_dbus_connection_signal_unsubscribe(bus_, id_);
    if (bus_) g_object_unref(bus_);
    bus_ = nullptr;
    id_ = 0;
  }

  GDBusConnection* bus_ = nullptr;
  guint id_ = 0;
};

}  // namespace velmora::glib
