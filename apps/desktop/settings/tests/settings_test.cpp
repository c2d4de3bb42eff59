/*
 * Pins the behaviour of the settings record: its default values, the one-step migration of old
 * hotkeys, the cleaning of word lists and the upkeep of the recent application list. Migration and
 * cleaning run as parameterized suites, where a case struct carries the input with the wanted
 * result and its name becomes the test name. migrate_settings and remember_recent_app change the
 * record they are given, so those tests fill the fields first and then read the same record;
 * clean_word_list returns a new list instead.
 */
#include "apps/desktop/settings/settings.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace velmora::settings {
namespace {

using Words = std::vector<std::string>;

TEST(DefaultSettings, HoldTheDocumentedValues) {
  const auto s = default_settings();
  EXPECT_FALSE(s.onboarded);
  EXPECT_EQ(s.hotkey, "Ctrl+Alt+Space");
  EXPECT_EQ(s.toggleKey, "");
  EXPECT_EQ(s.mode, Mode::Hold);
  // The microphone is absent by default rather than an empty string, so it differs from text
  // fields such as provider or aiModel.
  EXPECT_EQ(s.microphone, std::nullopt);
  EXPECT_EQ(s.language, "auto");
  EXPECT_EQ(s.uiLanguage, "");
  EXPECT_TRUE(s.correct);
  EXPECT_EQ(s.provider, "");
  EXPECT_EQ(s.aiModel, "");
  EXPECT_EQ(s.aiAddress, "");
  EXPECT_FALSE(s.enterDefault);
  EXPECT_EQ(s.flipKey, "Ctrl+Alt+Enter");
  EXPECT_EQ(s.feedbackKey, "Ctrl+Shift+KeyP");
  EXPECT_EQ(s.model, "small");
  EXPECT_FALSE(s.launchAtLogin);
  EXPECT_TRUE(s.recentApps.empty());
  EXPECT_TRUE(s.words.empty());
  EXPECT_TRUE(s.disabledLists.empty());
  EXPECT_TRUE(s.disabledTerms.empty());
  // Vector equality covers order as well as content, so adding, dropping or moving a default rule
  // fails the test. One application may need several ids: VS Code is listed three times under
  // different spellings.
  const std::vector<AppRule> rules = {
      {"com.apple.Terminal", "Terminal", true},      {"com.googlecode.iterm2", "iTerm", true},
      {"com.apple.mail", "Mail", false},             {"com.microsoft.VSCode", "VS Code", false},
      {"windowsterminal.exe", "Windows Terminal", true}, {"outlook.exe", "Outlook", false},
      {"code.exe", "VS Code", false},
      {"gnome-terminal-server", "GNOME Terminal", true}, {"konsole", "Konsole", true},
      {"xfce4-terminal", "Xfce Terminal", true},     {"kitty", "kitty", true},
      {"alacritty", "Alacritty", true},              {"foot", "foot", true},
      {"wezterm-gui", "WezTerm", true},              {"xterm", "XTerm", true},
      {"thunderbird", "Thunderbird", false},         {"thunderbird-bin", "Thunderbird", false},
      {"evolution", "Evolution", false},             {"code", "VS Code", false},
  };
  EXPECT_EQ(s.appRules, rules);
}

struct MigrationCase {
  const char* name;
  Mode mode;
  const char* hotkey;
  const char* toggle_key;
  const char* want_hotkey;
  const char* want_toggle_key;
};

// Failures and test lists name the case instead of dumping its bytes.
void PrintTo(const MigrationCase& c, std::ostream* out) { *out << c.name; }

class Migration : public testing::TestWithParam<MigrationCase> {};

// Each case starts from the defaults and overrides just the three fields that matter here. With
// mode Toggle and no toggle key, "Ctrl+Alt+Space" moves to toggleKey and hotkey becomes empty;
// with "F9" already there, both keys stay as they were. The mode has no wanted column because Hold
// is required in each case.
TEST_P(Migration, MovesALegacyToggleHotkeyAndAlwaysEndsInHold) {
  const auto& c = GetParam();
  Settings s = default_settings();
  s.mode = c.mode;
  s.hotkey = c.hotkey;
  s.toggleKey = c.toggle_key;
  migrate_settings(s);
  EXPECT_EQ(s.hotkey, c.want_hotkey);
  EXPECT_EQ(s.toggleKey, c.want_toggle_key);
  EXPECT_EQ(s.mode, Mode::Hold);
}

// The last argument turns each case name into part of the test name, so names must be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Migration,
    testing::Values(
        MigrationCase{"toggle_without_toggle_key", Mode::Toggle, "Ctrl+Alt+Space", "", "", "Ctrl+Alt+Space"},
        MigrationCase{"toggle_with_toggle_key", Mode::Toggle, "Ctrl+Alt+Space", "F9", "Ctrl+Alt+Space", "F9"},
        MigrationCase{"toggle_with_both_empty", Mode::Toggle, "", "", "", ""},
        MigrationCase{"hold_untouched", Mode::Hold, "Ctrl+Alt+Space", "", "Ctrl+Alt+Space", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct CleanCase {
  const char* name;
  Words in;
  Words want;
};

// Failures and test lists name the case instead of dumping its bytes.
void PrintTo(const CleanCase& c, std::ostream* out) { *out << c.name; }

class CleanWordList : public testing::TestWithParam<CleanCase> {};

TEST_P(CleanWordList, Cleans) { EXPECT_EQ(clean_word_list(GetParam().in), GetParam().want); }

std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The length limit is forty code points, measured on the collapsed text, so surrounding blanks
// cost nothing. Duplicates are found by comparing lower-cased text, yet the entry that stays keeps
// its first spelling: "GitHub", "github", "GITHUB" leaves "GitHub". Lower-casing "STRASSE" gives
// "strasse", which still differs from the spelling with a sharp s, so both remain.
INSTANTIATE_TEST_SUITE_P(
    Cases, CleanWordList,
    testing::Values(
        CleanCase{"trims", {"  Kubernetes \t"}, {"Kubernetes"}},
        CleanCase{"collapses_inner_runs", {"two\u00A0words", "tab\tseparated", "a \t\n\u3000 b"},
                  {"two words", "tab separated", "a b"}},
        CleanCase{"drops_empty_and_blank", {"", "   ", "\u2003\u2029", "kept"}, {"kept"}},
        CleanCase{"zero_width_space_is_not_white_space", {"a\u200Bb"}, {"a\u200Bb"}},
        CleanCase{"first_spelling_wins_ascii_case", {"GitHub", "github", "GITHUB"}, {"GitHub"}},
        CleanCase{"unicode_lower_case_dedupes_e_acute", {"\u00C9mile", "\u00E9mile"}, {"\u00C9mile"}},
        CleanCase{"lower_case_is_not_folding", {"stra\u00DFe", "STRASSE"}, {"stra\u00DFe", "STRASSE"}},
        // Whole-string lower case: a final capital sigma becomes the final sigma.
        CleanCase{"final_sigma_matches", {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},
                  {"\u039F\u0394\u039F\u03A3"}},
        CleanCase{"medial_sigma_differs", {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C3"},
                  {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C3"}},
        CleanCase{"dedupes_after_collapsing", {"machine learning", " Machine\u00A0\u00A0Learning "},
                  {"machine learning"}},
        CleanCase{"forty_code_points_kept_even_over_forty_bytes", {repeat("\u00E9", 40)}, {repeat("\u00E9", 40)}},
        CleanCase{"forty_one_code_points_dropped", {repeat("\u00E9", 41), repeat("a", 41)}, {}},
        CleanCase{"length_counted_after_collapsing", {"  " + repeat("x", 40) + "   "}, {repeat("x", 40)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CleanWordListLimit, KeepsTheFirstHundredCleanEntries) {
  Words distinct;
  for (int i = 0; i < 150; ++i) distinct.push_back("word" + std::to_string(i));
  const auto kept = clean_word_list(distinct);
  ASSERT_EQ(kept.size(), 100u);
  EXPECT_EQ(kept.front(), "word0");
  EXPECT_EQ(kept.back(), "word99");

  // Dropped entries do not count toward the limit.
  Words with_duplicates;
  // Every third term adds an upper-case duplicate, so 90 terms and 30 duplicates make 120 entries.
  // If duplicates used up the limit, the first 100 entries would hold 25 of them and just 75 terms
  // would survive instead of 90.
  for (int i = 0; i < 90; ++i) {
    with_duplicates.push_back("term" + std::to_string(i));
    if (i % 3 == 0) with_duplicates.push_back("TERM" + std::to_string(i));
  }
  ASSERT_EQ(with_duplicates.size(), 120u);
  EXPECT_EQ(clean_word_list(with_duplicates).size(), 90u);
}

// Builds the list newest first, with app0 at the front, which is the order remember_recent_app
// keeps.
std::vector<FrontApp> apps(int count) {
  std::vector<FrontApp> list;
  for (int i = 0; i < count; ++i) list.push_back({"app" + std::to_string(i) + ".exe", "app" + std::to_string(i)});
  return list;
}

// Moving app3 to the front shifts app0, app1 and app2 back by one and leaves app4 in place, so the
// size stays five. The match is on the id alone, and the stored name is replaced.
TEST(RememberRecentApp, MovesAnExistingIdToTheFrontWithTheNewName) {
  Settings s;
  s.recentApps = apps(5);
  remember_recent_app(s, {"app3.exe", "Renamed"});
  ASSERT_EQ(s.recentApps.size(), 5u);
  EXPECT_EQ(s.recentApps[0], (FrontApp{"app3.exe", "Renamed"}));
  EXPECT_EQ(s.recentApps[1].id, "app0.exe");
  EXPECT_EQ(s.recentApps[4].id, "app4.exe");
}

// The list is already full, so the new entry pushes out app11 and app10 becomes the last.
TEST(RememberRecentApp, KeepsTwelveAndDropsTheOldest) {
  Settings s;
  s.recentApps = apps(12);
  remember_recent_app(s, {"new.exe", "new"});
  ASSERT_EQ(s.recentApps.size(), 12u);
  EXPECT_EQ(s.recentApps.front().id, "new.exe");
  EXPECT_EQ(s.recentApps.back().id, "app10.exe");
}

TEST(RememberRecentApp, IdsDifferingInCaseAreDifferentApps) {
  Settings s;
  s.recentApps = {{"code.exe", "code"}};
  remember_recent_app(s, {"Code.exe", "Code"});
  EXPECT_EQ(s.recentApps, (std::vector<FrontApp>{{"Code.exe", "Code"}, {"code.exe", "code"}}));
}

// Moving app0 leaves twenty entries, so the trim has to remove eight at once; dropping a single
// entry per call would leave nineteen.
TEST(RememberRecentApp, TrimsALoadedListThatWasLonger) {
  Settings s;
  s.recentApps = apps(20);
  remember_recent_app(s, {"app0.exe", "app0"});
  EXPECT_EQ(s.recentApps.size(), 12u);
}

}  // namespace
}  // namespace velmora::settings
