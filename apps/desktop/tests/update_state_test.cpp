/*
 * Pins the JSON form of the update state and which fields each change function touches. The second
 * test applies the changes one after another to a single state, so its expectations depend on the
 * order of the steps.
 */
#include "apps/desktop/updater/update_state.hpp"

#include <gtest/gtest.h>

namespace velmora::updater {
namespace {

// Comparing the dumped text also checks the key order, and that an absent value is written as null
// instead of being left out.
TEST(UpdateState, JsonHasFourKeysInOrderWithNulls) {
  EXPECT_EQ(to_json(UpdateState{}).dump(), R"({"available":null,"notes":null,"phase":"","error":null})");
  EXPECT_EQ(to_json(UpdateState{"1.0.1", "fixes", "idle", "x"}).dump(),
            R"({"available":"1.0.1","notes":"fixes","phase":"idle","error":"x"})");
}

TEST(UpdateState, ChangesKeepWhatTheyDoNotName) {
  UpdateState s;
  change::available(s, "1.1", "notes");
  change::none(s);
  EXPECT_EQ(s, (UpdateState{std::nullopt, "notes", "idle", std::nullopt}));  // notes stay

  change::available(s, "1.2", std::nullopt);
  EXPECT_EQ(s.notes, std::nullopt);  // no notes replaces the earlier ones
  change::check_error(s, "offline");
  EXPECT_EQ(s, (UpdateState{"1.2", std::nullopt, "idle", "offline"}));  // a found update survives

  // Changes the phase alone: the earlier error "offline" stays until failed replaces it or
  // checking clears it.
  change::downloading(s);
  EXPECT_EQ(s, (UpdateState{"1.2", std::nullopt, "downloading", "offline"}));
  change::failed(s, "bad signature");
  EXPECT_EQ(s, (UpdateState{"1.2", std::nullopt, "failed", "bad signature"}));
  change::checking(s);
  EXPECT_EQ(s, (UpdateState{"1.2", std::nullopt, "checking", std::nullopt}));  // error cleared
}

}  // namespace
}  // namespace velmora::updater
