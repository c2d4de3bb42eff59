/*
 * Checks that the builder made for invoke_handler records its registrations in one fixed sequence,
 * comparing the whole list so that an added, missing or moved step fails.
 */
#include "apps/desktop/lib/app.hpp"

#include <gtest/gtest.h>

#include <typeinfo>

#include "apps/desktop/lib/commands.hpp"
#include "apps/desktop/lib/hotkeys.hpp"
#include "apps/desktop/updater/update_state.hpp"
#include "shell/feedback_shot.hpp"

namespace velmora::lib {
namespace {

TEST(AppBuilder, RegistersTheServicesRecordsAndCallbacksInOrder) {
  // The text of type_info::name() depends on the compiler, so the expected entries are built from
  // typeid instead of being spelled out.
  const auto state = [](const std::type_info& type) { return std::string("state ") + type.name(); };
  const std::vector<std::string> expected{
      "logging",         "single instance", "key-value store",        "self-update",
      "process control", state(typeid(updater::Updates)),             "opener",
      "launch at login", "global hotkeys",  state(typeid(Hotkeys)),    state(typeid(shell::Shot)),
      "setup",           "window events",   "invoke handler",
  };
  EXPECT_EQ(app_builder(&invoke_handler).order(), expected);
}

}  // namespace
}  // namespace velmora::lib
