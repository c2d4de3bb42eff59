/*
 * Checks the parts of the tray that work on plain values: the choice of language, the look of the
 * update item and the list of menu entries. The language sources, update state and settings are
 * passed in as arguments, so the tests need neither a tray icon nor a running app, and the
 * language of the machine they run on has no influence.
 */
#include "apps/desktop/tray/tray.hpp"

#include <gtest/gtest.h>

namespace velmora::tray {
namespace {

// The setting outranks LANG, and LANG outranks the desktop: "en" stays English although both other
// sources are Dutch. An unset LANG leaves the decision to desktop_dutch.
TEST(TrayTexts, LanguageChoice) {
  struct Case {
    const char* ui_language;
    std::optional<std::string> lang;
    bool desktop_dutch;
    const TrayTexts* expected;
  };
  const Case cases[] = {
      {"nl", "en_US.UTF-8", false, &TRAY_TEXTS_NL},
      {"en", "nl_NL.UTF-8", true, &TRAY_TEXTS_EN},
      {"", "nl_NL.UTF-8", false, &TRAY_TEXTS_NL},
      {"", "NL_be", false, &TRAY_TEXTS_NL},
      {"", "nL", false, &TRAY_TEXTS_NL},
      {"", "en_GB.UTF-8", false, &TRAY_TEXTS_EN},
      {"", std::nullopt, true, &TRAY_TEXTS_NL},
      {"", std::nullopt, false, &TRAY_TEXTS_EN},
      {"", std::string("nl\xff"), false, &TRAY_TEXTS_EN},  // not valid text: read as empty
      {"NL", std::nullopt, false, &TRAY_TEXTS_EN},         // the setting compares exactly
      {"de", "de_DE.UTF-8", false, &TRAY_TEXTS_EN},
  };
  // Compares addresses, not contents: the function must return one of the two global tables,
  // because the tray stores a pointer to the result.
  for (const auto& c : cases)
    EXPECT_EQ(&tray_texts(c.ui_language, LanguageSources{c.lang, c.desktop_dutch}), c.expected)
        << c.ui_language << " / " << c.lang.value_or("(unset)");
}

// Downloading wins over a known version, and a known version wins over checking. With "1.2.0"
// known, "checking" leaves the install item enabled; with no version, the same phase disables the
// check item.
TEST(TrayTexts, UpdateItemFollowsTheState) {
  using updater::UpdateState;
  // The state is initialised in the order available, notes, phase, error.
  struct Case {
    UpdateState state;
    std::string label;
    bool enabled;
  };
  const Case cases[] = {
      {{std::nullopt, std::nullopt, "", std::nullopt}, "Check for updates", true},
      {{"1.2.0", std::nullopt, "downloading", std::nullopt}, "Downloading update\u2026", false},
      {{std::nullopt, std::nullopt, "checking", std::nullopt}, "Check for updates", false},
      {{std::nullopt, std::nullopt, "failed", "boom"}, "Check for updates", true},
      {{"1.2.0", "notes", "idle", std::nullopt}, "Install update 1.2.0 and restart", true},
      {{"1.2.0", std::nullopt, "checking", std::nullopt}, "Install update 1.2.0 and restart", true},
  };
  for (const auto& c : cases) {
    const auto look = update_item_look(TRAY_TEXTS_EN, c.state);
    EXPECT_EQ(look.label, c.label) << c.state.phase;
    EXPECT_EQ(look.enabled, c.enabled) << c.state.phase;
  }
  EXPECT_EQ(update_item_look(TRAY_TEXTS_NL, {"2.0", std::nullopt, "idle", std::nullopt}).label,
            "Update 2.0 installeren en herstarten");
}

TEST(TrayTexts, MenuEntriesInOrderWithCheckMarksFromSettings) {
  // The two settings get opposite values, so an exchange of the two check marks would fail the
  // test.
  settings::Settings s;
  s.enterDefault = true;
  s.correct = false;
  const auto entries = tray_menu_entries(TRAY_TEXTS_EN, s);
  // Must stop the test on a wrong size: the loop below reads ids[i] for each entry, and fixed
  // indexes up to 9 follow.
  ASSERT_EQ(entries.size(), 10u);
  // Separators carry no id and therefore compare as empty strings.
  const char* ids[] = {"copy", "paste", "", "enter", "correct", "", "settings", "feedback", "update", "quit"};
  for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].id, ids[i]) << i;
  EXPECT_EQ(entries[2].kind, shell::MenuEntry::Kind::separator);
  EXPECT_EQ(entries[3].kind, shell::MenuEntry::Kind::check);
  EXPECT_TRUE(entries[3].checked);
  EXPECT_FALSE(entries[4].checked);
  EXPECT_EQ(entries[9].label, "Quit Velmora");
}

}  // namespace
}  // namespace velmora::tray
