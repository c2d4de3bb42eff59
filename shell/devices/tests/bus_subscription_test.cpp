// On the test session's real bus: a subscription gets the signals it matches while it lives,
// moves with its owner, and gets none once it has gone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "shell/devices/linux/bus_subscription.hpp"
#include "shell/devices/linux/gobject_ptr.hpp"

namespace velmora::glib {
namespace {

constexpr const char* kInterface = "dev.brannock.mirel.Test";
// Own path per process, so parallel test runs never see each other's signals.
const std::string kPath = "/dev/brannock/mirel/test" + std::to_string(::getpid());

struct Heard {
  std::vector<std::string> names;
};

void on_signal(GDBusConnection*, const char*, const char*, const char*, const char* name, GVariant*, gpointer data) {
  static_cast<Heard*>(data)->names.emplace_back(name);
}

// Runs the main context until `done` holds, or 10 s have passed; whether it holds.
bool iterate_until(const std::function<bool()>& done) {
  bool late = false;
  const guint limit = g_timeout_add_seconds(
      10, +[](gpointer flag) -> gboolean { *static_cast<bool*>(flag) = true; return G_SOURCE_REMOVE; }, &late);
  while (!done() && !late) g_main_context_iteration(nullptr, TRUE);
  if (!late) g_source_remove(limit);
  return done();
}

class BusSubscriptionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(bus) << "no session bus"; }
  void emit(const char* name) {
    ASSERT_TRUE(g_dbus_connection_emit_signal(bus.get(), nullptr, kPath.c_str(), kInterface, name, nullptr, nullptr));
  }
  // Emits `name` and then a signal that `sentinel` hears; returns once the sentinel has heard
  // it, so every subscription has had its chance at `name` by then.
  void emit_and_settle(const char* name) {
    const std::size_t before = sentinel_heard.names.size();
    emit(name);
    emit("Sentinel");
    ASSERT_TRUE(iterate_until([&] { return sentinel_heard.names.size() > before; })) << "the sentinel heard nothing";
  }
  GObjectPtr<GDBusConnection> bus{g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)};
  Heard sentinel_heard;
  BusSubscription sentinel{bus.get(), nullptr, kInterface, "Sentinel", kPath.c_str(), &on_signal, &sentinel_heard};
};

TEST_F(BusSubscriptionTest, HearsItsSignalsWhileItLivesAndMovesWithItsOwner) {
  Heard heard;
  BusSubscription first(bus.get(), nullptr, kInterface, "Pressed", kPath.c_str(), &on_signal, &heard);
  EXPECT_TRUE(first);
  emit_and_settle("Pressed");
  emit_and_settle("Released");  // another member: not this subscription's
  EXPECT_EQ(heard.names, std::vector<std::string>{"Pressed"});

  BusSubscription moved(std::move(first));
  EXPECT_FALSE(first);
  EXPECT_TRUE(moved);
  emit_and_settle("Pressed");
  EXPECT_EQ(heard.names, (std::vector<std::string>{"Pressed", "Pressed"})) << "heard once, by the new owner";

  // Assigning over a subscription ends it.
  Heard other;
  moved = BusSubscription(bus.get(), nullptr, kInterface, "Released", kPath.c_str(), &on_signal, &other);
  emit_and_settle("Pressed");
  emit_and_settle("Released");
  EXPECT_EQ(heard.names.size(), 2u);
  EXPECT_EQ(other.names, std::vector<std::string>{"Released"});

  moved = {};
  EXPECT_FALSE(moved);
  emit_and_settle("Released");
  EXPECT_EQ(other.names.size(), 1u);
}

// A connection of the test's own, whose last reference the subscriptions hold: it lives, and
// hears, until they go.
TEST_F(BusSubscriptionTest, KeepsItsConnectionUntilItGoes) {
  GFree<gchar> address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  ASSERT_TRUE(address);
  GDBusConnection* own = g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(own, nullptr);
  // The connection's last reference may go on its worker thread.
  std::promise<void> gone;
  auto finalized = gone.get_future();
  g_object_weak_ref(
      G_OBJECT(own), +[](gpointer data, GObject*) { static_cast<std::promise<void>*>(data)->set_value(); }, &gone);
  Heard heard, settled;
  {
    BusSubscription pressed(own, nullptr, kInterface, "Pressed", kPath.c_str(), &on_signal, &heard);
    BusSubscription sentinel_too(own, nullptr, kInterface, "Sentinel", kPath.c_str(), &on_signal, &settled);
    // The bus has the subscriptions' match rules once a call after them has been answered.
    GVariant* id = g_dbus_connection_call_sync(own, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    ASSERT_NE(id, nullptr);
    g_variant_unref(id);
    g_object_unref(own);
    emit("Pressed");
    emit("Sentinel");
    ASSERT_TRUE(iterate_until([&] { return !settled.names.empty(); })) << "the connection heard nothing";
    EXPECT_EQ(heard.names, std::vector<std::string>{"Pressed"});
  }
  EXPECT_EQ(finalized.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the last subscription to go lets go of the connection";
}

TEST(BusSubscription, WithoutAConnectionIsEmpty) {
  BusSubscription none(nullptr, nullptr, kInterface, "Pressed", "/", &on_signal, nullptr);
  EXPECT_FALSE(none);
}

}  // namespace
}  // namespace velmora::glib
