#include "apps/desktop/settings/settings_store.hpp"

#include <gtest/gtest.h>

#include "core/common/testing/files.hpp"
#include <unistd.h>

#include <ostream>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/desktop/settings/settings_json.hpp"
#include "shell/kv_store.hpp"

namespace velmora::settings {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using velmora::test_support::read_bytes;
using velmora::test_support::write_bytes;

// A folder of the test's own, with the store file's place in it.
struct TempFolder : velmora::test_support::TempFolder {
  TempFolder() : velmora::test_support::TempFolder("velmora-settings") {}
  fs::path store() const { return store_file_in(path()); }
};

std::vector<fs::path> kept_copies(const fs::path& folder) {
  std::vector<fs::path> found;
  for (auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind("settings.json.corrupt-", 0) == 0) found.push_back(entry.path());
  }
  return found;
}

using velmora::test_support::WithoutPermissionOverride;

std::string deep_array(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

struct LoadCase {
  const char* name;
  std::optional<std::string> file;  // none: no store file
  std::function<void(Settings&)> expect_changes = {};  // applied to the defaults
};

// Failures and test lists name the case instead of dumping its bytes.
void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.name; }

class LoadSettings : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadSettings, GivesTheStoredRecordOrTheDefaults) {
  TempFolder temp;
  if (GetParam().file) write_bytes(temp.store(), *GetParam().file);
  Settings want = default_settings();
  if (GetParam().expect_changes) GetParam().expect_changes(want);
  EXPECT_EQ(load_settings(temp.store()), want);
  // Loading only reads: a migrated or unreadable record stays in the file as it was.
  if (GetParam().file) {
    EXPECT_EQ(read_bytes(temp.store()), *GetParam().file);
  }
  EXPECT_TRUE(kept_copies(temp.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadSettings,
    testing::Values(
        LoadCase{"no_file", std::nullopt},
        LoadCase{"no_settings_key", R"({"overlayPos":[10,20]})"},
        LoadCase{"partial_record_defaults_the_rest",
                 R"({"settings":{"onboarded":true,"hotkey":"F8","correct":false,"model":"tiny",)"
                 R"("recentApps":[{"id":"kitty","name":"kitty"}]}})",
                 [](Settings& s) {
                   s.onboarded = true;
                   s.hotkey = "F8";
                   s.correct = false;
                   s.model = "tiny";
                   s.recentApps = {{"kitty", "kitty"}};
                 }},
        LoadCase{"unknown_key_ignored", R"({"settings":{"theme":"dark","language":"de"}})",
                 [](Settings& s) { s.language = "de"; }},
        LoadCase{"correct_as_string_gives_all_defaults", R"({"settings":{"onboarded":true,"correct":"yes"}})"},
        LoadCase{"hotkey_null_gives_all_defaults", R"({"settings":{"onboarded":true,"hotkey":null}})"},
        LoadCase{"bad_app_rule_gives_all_defaults", R"({"settings":{"onboarded":true,"appRules":[{"id":"x"}]}})"},
        LoadCase{"settings_not_a_record", R"({"settings":42})"},
        LoadCase{"legacy_toggle_moves_hotkey", R"({"settings":{"mode":"toggle","hotkey":"Ctrl+Alt+Space","toggleKey":""}})",
                 [](Settings& s) {
                   s.hotkey = "";
                   s.toggleKey = "Ctrl+Alt+Space";
                 }},
        LoadCase{"legacy_toggle_with_toggle_key", R"({"settings":{"mode":"toggle","hotkey":"F1","toggleKey":"F2"}})",
                 [](Settings& s) {
                   s.hotkey = "F1";
                   s.toggleKey = "F2";
                 }},
        LoadCase{"hold_mode_unchanged", R"({"settings":{"mode":"hold","hotkey":"F1"}})",
                 [](Settings& s) { s.hotkey = "F1"; }},
        LoadCase{"corrupt_file", R"({"settings":{"onboarded":tr)"},
        LoadCase{"store_is_an_array", R"([{"settings":{}}])"},
        LoadCase{"empty_file", ""},
        // Reading such a record would recurse once per level.
        LoadCase{"words_nested_100000_deep", R"({"settings":{"onboarded":true,"words":)" + deep_array(100000) + "}}"},
        LoadCase{"other_key_nested_100000_deep", R"({"settings":{"onboarded":true},"junk":)" + deep_array(100000) + "}"},
        // Every save would read and write it on the main thread.
        LoadCase{"store_past_the_size_limit",
                 R"({"settings":{"onboarded":true,"notes":")" + std::string(shell::kMaxStoreBytes, 'n') + "\"}}"}),
    [](const auto& info) { return std::string(info.param.name); });

// Whatever sits at the path cannot be read: the defaults, and the program goes on.
TEST(LoadSettingsFaults, FolderInPlaceOfTheFileGivesDefaults) {
  TempFolder temp;
  fs::create_directory(temp.store());
  EXPECT_EQ(load_settings(temp.store()), default_settings());
}

Settings sample() {
  Settings s = default_settings();
  s.onboarded = true;
  s.microphone = "VirtualMic";
  s.words = {"Velmora", "whisper.cpp"};
  s.recentApps = {{"kitty", "kitty"}};
  return s;
}

TEST(StoreSettings, ReplacesTheRecordAndKeepsOtherKeys) {
  TempFolder temp;
  write_bytes(temp.store(), R"({"overlayPos":[812,1032],"settings":{"theme":"dark","onboarded":false}})");
  ASSERT_TRUE(store_settings(temp.store(), sample()));

  const auto file = json::parse(read_bytes(temp.store()));
  EXPECT_EQ(file["overlayPos"], json::array({812, 1032}));
  EXPECT_EQ(file["settings"], to_json_value(sample()));
  EXPECT_FALSE(file["settings"].contains("theme"));
  EXPECT_EQ(load_settings(temp.store()), sample());
  EXPECT_TRUE(kept_copies(temp.path()).empty());
}

TEST(StoreSettings, FirstSaveCreatesTheDataFolder) {
  TempFolder temp;
  const auto store = store_file_in(temp.path() / "dev.brannock.mirel");
  ASSERT_TRUE(store_settings(store, sample()));
  EXPECT_EQ(load_settings(store), sample());
}

TEST(StoreSettings, MigratedRecordReachesTheFileOnlyWithTheNextSave) {
  TempFolder temp;
  write_bytes(temp.store(), R"({"settings":{"mode":"toggle","hotkey":"F4"}})");
  const auto loaded = load_settings(temp.store());
  ASSERT_TRUE(store_settings(temp.store(), loaded));
  const auto stored = json::parse(read_bytes(temp.store()))["settings"];
  EXPECT_EQ(stored["mode"], "hold");
  EXPECT_EQ(stored["hotkey"], "");
  EXPECT_EQ(stored["toggleKey"], "F4");
}

// A store the user can no longer read, or a record that no longer reads: the next save
// must not throw away what was there.
struct Unreadable {
  const char* name;
  std::string file;
  bool keeps_overlay_pos;
};

// Failures and test lists name the case instead of dumping its bytes.
void PrintTo(const Unreadable& c, std::ostream* out) { *out << c.name; }

class StoreOverUnreadable : public testing::TestWithParam<Unreadable> {};

TEST_P(StoreOverUnreadable, KeepsTheOldFileBesideTheStore) {
  TempFolder temp;
  write_bytes(temp.store(), GetParam().file);
  ASSERT_EQ(load_settings(temp.store()), default_settings());

  ASSERT_TRUE(store_settings(temp.store(), sample()));
  const auto copies = kept_copies(temp.path());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read_bytes(copies[0]), GetParam().file);
  EXPECT_EQ(load_settings(temp.store()), sample());
  EXPECT_EQ(json::parse(read_bytes(temp.store())).contains("overlayPos"), GetParam().keeps_overlay_pos);

  // Once repaired, later saves keep no further copies.
  ASSERT_TRUE(store_settings(temp.store(), default_settings()));
  EXPECT_EQ(kept_copies(temp.path()).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoreOverUnreadable,
    testing::Values(Unreadable{"corrupt_json", "{\"overlayPos\":[1,2],\"settings\":{\"onboarded\":tru", false},
                    Unreadable{"words_nested_100000_deep",
                               R"({"overlayPos":[1,2],"settings":{"words":)" + deep_array(100000) + "}}", false},
                    Unreadable{"other_key_nested_100000_deep",
                               R"({"overlayPos":[1,2],"settings":{},"junk":)" + deep_array(100000) + "}", false},
                    Unreadable{"store_past_the_size_limit",
                               R"({"overlayPos":[1,2],"settings":{},"notes":")" + std::string(3 * shell::kMaxStoreBytes, 'n') + "\"}",
                               false},
                    Unreadable{"store_not_an_object", "[\"settings\"]", false},
                    Unreadable{"record_of_wrong_shape", R"({"overlayPos":[1,2],"settings":{"correct":"yes"}})", true},
                    Unreadable{"record_not_an_object", R"({"overlayPos":[1,2],"settings":"oops"})", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StoreSettingsFaults, ReadOnlyFolderFailsAndLeavesTheFile) {
  TempFolder temp;
  const std::string old = R"({"overlayPos":[1,2],"settings":{"onboarded":true}})";
  write_bytes(temp.store(), old);
  Status saved;
  {
    WithoutPermissionOverride as_user;
    if (!as_user.ok()) GTEST_SKIP() << "cannot drop the permission override";
    fs::permissions(temp.path(), fs::perms::owner_read | fs::perms::owner_exec);
    saved = store_settings(temp.store(), sample());
    fs::permissions(temp.path(), fs::perms::owner_all);
  }
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().rfind("settings: ", 0), 0u) << saved.error();
  EXPECT_EQ(read_bytes(temp.store()), old);
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
}

TEST(StoreSettingsFaults, DataFolderBlockedByAFileFails) {
  TempFolder temp;
  write_bytes(temp.path() / "dev.brannock.mirel", "");
  auto saved = store_settings(store_file_in(temp.path() / "dev.brannock.mirel"), sample());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().rfind("settings: ", 0), 0u) << saved.error();
}

}  // namespace
}  // namespace velmora::settings
