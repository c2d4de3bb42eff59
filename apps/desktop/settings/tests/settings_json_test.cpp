#include "apps/desktop/settings/settings_json.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <functional>
#include <string>
#include <vector>

namespace velmora::settings {
namespace {

using nlohmann::json;

// Every case runs through both readers: they must agree on results and error texts.
struct ReadCase {
  const char* name;
  const char* input;  // JSON text
  std::string error;  // empty: must read
  std::function<void(Settings&)> expect_changes = {};  // applied to the defaults
};

// Failures and test lists name the case instead of dumping its bytes.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class SettingsReaders : public testing::TestWithParam<ReadCase> {};

TEST_P(SettingsReaders, ReadOrFailWithTheExpectedText) {
  const auto& c = GetParam();
  const json input = json::parse(c.input);
  const auto stored = read_stored_settings(input);
  const auto argument = read_settings_argument(input);
  if (!c.error.empty()) {
    ASSERT_FALSE(stored) << "read although it should fail";
    ASSERT_FALSE(argument);
    EXPECT_EQ(stored.error(), c.error);
    EXPECT_EQ(argument.error(), c.error);
    return;
  }
  ASSERT_TRUE(stored) << stored.error();
  ASSERT_TRUE(argument) << argument.error();
  Settings want = default_settings();
  if (c.expect_changes) c.expect_changes(want);
  EXPECT_EQ(*stored, want);
  EXPECT_EQ(*argument, want);
}

INSTANTIATE_TEST_SUITE_P(
    Whole, SettingsReaders,
    testing::Values(
        ReadCase{"empty_object", "{}", ""},
        ReadCase{"empty_array", "[]", ""},
        ReadCase{"only_hotkey_empty", R"({"hotkey":""})", "", [](Settings& s) { s.hotkey = ""; }},
        ReadCase{"unknown_keys_skipped_unexamined", R"({"Hotkey":5,"other":{"x":[null]},"correct":false})", "",
                 [](Settings& s) { s.correct = false; }},
        ReadCase{"null", "null", "invalid type: null, expected struct Settings"},
        ReadCase{"boolean", "true", "invalid type: boolean `true`, expected struct Settings"},
        ReadCase{"float", "1.5", "invalid type: floating point `1.5`, expected struct Settings"},
        ReadCase{"string", R"("x")", "invalid type: string \"x\", expected struct Settings"},
        ReadCase{"sequence_prefix", R"([true,"F1"])", "",
                 [](Settings& s) {
                   s.onboarded = true;
                   s.hotkey = "F1";
                 }},
        ReadCase{"sequence_wrong_type", R"([true,5])", "invalid type: integer `5`, expected a string"},
        ReadCase{"sequence_of_21",
                 R"([true,"A","B","toggle","Mic","nl","en",false,"groq","m","http://x",true,[],"C","D","tiny",true,[],["w"],["dutch"],["dutch:ik"]])",
                 "",
                 [](Settings& s) {
                   s = Settings{true, "A",  "B",   Mode::Toggle, "Mic", "nl",  "en",   false, "groq", "m", "http://x",
                                true, {},   "C",   "D",          "tiny", true, {},    {"w"}, {"dutch"}, {"dutch:ik"}};
                 }},
        ReadCase{"sequence_of_22", "[true,\"\",\"\",\"hold\",null,\"\",\"\",true,\"\",\"\",\"\",false,[],\"\",\"\",\"\",false,[],[],[],[],0]",
                 "invalid length 22, expected fewer elements in array"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Fields, SettingsReaders,
    testing::Values(
        ReadCase{"microphone_null", R"({"microphone":null})", ""},
        ReadCase{"microphone_name", R"({"microphone":"USB Mic"})", "", [](Settings& s) { s.microphone = "USB Mic"; }},
        ReadCase{"microphone_number", R"({"microphone":5})", "invalid type: integer `5`, expected a string"},
        ReadCase{"hotkey_null", R"({"hotkey":null})", "invalid type: null, expected a string"},
        ReadCase{"correct_number", R"({"correct":1})", "invalid type: integer `1`, expected a boolean"},
        ReadCase{"correct_string", R"({"correct":"yes"})", "invalid type: string \"yes\", expected a boolean"},
        ReadCase{"language_array", R"({"language":["nl"]})", "invalid type: sequence, expected a string"},
        ReadCase{"onboarded_object", R"({"onboarded":{}})", "invalid type: map, expected a boolean"},
        ReadCase{"words_kept_as_given", R"({"words":["a","A"," b ","0123456789012345678901234567890123456789x"]})", "",
                 [](Settings& s) { s.words = {"a", "A", " b ", "0123456789012345678901234567890123456789x"}; }},
        ReadCase{"words_not_a_list", R"({"words":"a"})", "invalid type: string \"a\", expected a sequence"},
        ReadCase{"words_bad_element", R"({"words":["a",1]})", "invalid type: integer `1`, expected a string"},
        ReadCase{"disabled_terms_null_element", R"({"disabledTerms":[null]})", "invalid type: null, expected a string"},
        ReadCase{"negative_integer", R"({"disabledLists":-3})", "invalid type: integer `-3`, expected a sequence"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    ModeField, SettingsReaders,
    testing::Values(
        ReadCase{"toggle_text", R"({"mode":"toggle"})", "", [](Settings& s) { s.mode = Mode::Toggle; }},
        ReadCase{"capital_hold", R"({"mode":"Hold"})", "unknown variant `Hold`, expected `hold` or `toggle`"},
        ReadCase{"map_form", R"({"mode":{"toggle":null}})", "", [](Settings& s) { s.mode = Mode::Toggle; }},
        ReadCase{"map_form_with_value", R"({"mode":{"toggle":1}})", "invalid type: integer `1`, expected unit variant"},
        ReadCase{"map_form_unknown", R"({"mode":{"push":null}})", "unknown variant `push`, expected `hold` or `toggle`"},
        ReadCase{"empty_map", R"({"mode":{}})", "invalid value: map, expected map with a single key"},
        ReadCase{"two_key_map", R"({"mode":{"hold":null,"toggle":null}})",
                 "invalid value: map, expected map with a single key"},
        ReadCase{"number", R"({"mode":0})", "invalid type: integer `0`, expected string or map"},
        ReadCase{"sequence", R"({"mode":["hold"]})", "invalid type: sequence, expected string or map"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Records, SettingsReaders,
    testing::Values(
        ReadCase{"app_rule_object_with_extra_key", R"({"appRules":[{"extra":5,"id":"a","name":"A","enter":true}]})", "",
                 [](Settings& s) { s.appRules = {{"a", "A", true}}; }},
        ReadCase{"app_rule_sequence", R"({"appRules":[["a","A",true]]})", "",
                 [](Settings& s) { s.appRules = {{"a", "A", true}}; }},
        ReadCase{"app_rules_empty", R"({"appRules":[]})", "", [](Settings& s) { s.appRules.clear(); }},
        ReadCase{"app_rule_missing_enter", R"({"appRules":[{"id":"a","name":"A"}]})", "missing field `enter`"},
        ReadCase{"app_rule_missing_id_first", R"({"appRules":[{"enter":true}]})", "missing field `id`"},
        ReadCase{"app_rule_missing_name", R"({"appRules":[{"id":"a","enter":true}]})", "missing field `name`"},
        ReadCase{"app_rule_enter_string", R"({"appRules":[{"id":"a","name":"A","enter":"yes"}]})",
                 "invalid type: string \"yes\", expected a boolean"},
        ReadCase{"app_rule_short_sequence", R"({"appRules":[["a","A"]]})",
                 "invalid length 2, expected struct AppRule with 3 elements"},
        ReadCase{"app_rule_long_sequence", R"({"appRules":[["a","A",true,1]]})",
                 "invalid length 4, expected fewer elements in array"},
        ReadCase{"app_rule_string", R"({"appRules":["code.exe"]})",
                 "invalid type: string \"code.exe\", expected struct AppRule"},
        ReadCase{"app_rules_map", R"({"appRules":{}})", "invalid type: map, expected a sequence"},
        ReadCase{"front_app_object", R"({"recentApps":[{"id":"code.exe","name":"code"}]})", "",
                 [](Settings& s) { s.recentApps = {{"code.exe", "code"}}; }},
        ReadCase{"front_app_missing_name", R"({"recentApps":[{"id":"a"}]})", "missing field `name`"},
        ReadCase{"front_app_short_sequence", R"({"recentApps":[["a"]]})",
                 "invalid length 1, expected struct FrontApp with 2 elements"},
        ReadCase{"front_app_long_sequence", R"({"recentApps":[["a","b","c"]]})",
                 "invalid length 3, expected fewer elements in array"},
        ReadCase{"front_app_number", R"({"recentApps":[1]})", "invalid type: integer `1`, expected struct FrontApp"},
        ReadCase{"one_bad_element_fails_all", R"({"recentApps":[{"id":"a","name":"A"},{"id":2,"name":"B"}]})",
                 "invalid type: integer `2`, expected a string"}),
    [](const auto& info) { return std::string(info.param.name); });

Settings everything_changed() {
  Settings s;
  s.onboarded = true;
  s.hotkey = "Ctrl+Shift+\"Quote\"\\";
  s.toggleKey = "F9";
  s.mode = Mode::Toggle;
  s.microphone = "Micr\u00F3fono USB \u2014 2";
  s.language = "nl";
  s.uiLanguage = "en";
  s.correct = false;
  s.provider = "openRouter";
  s.aiModel = "some/model:free";
  s.aiAddress = "http://127.0.0.1:11434/v1";
  s.enterDefault = true;
  s.appRules = {{"kitty", "kitty", true}, {"code.exe", "VS Code", false}};
  s.flipKey = "";
  s.feedbackKey = "Super+KeyF";
  s.model = "large";
  s.launchAtLogin = true;
  s.recentApps = {{"firefox-esr", "firefox-esr"}, {"\u65E5\u672C", "\u65E5\u672C"}};
  s.words = {"Velmora", "ca\u00F1\u00F3n", "line\nbreak", "\U0001F600"};
  s.disabledLists = {"marketing"};
  s.disabledTerms = {"dutch:ik", "tech:K8s"};
  return s;
}

TEST(SettingsWriters, DefaultTextIsCompactInDeclarationOrder) {
  EXPECT_EQ(to_json_text(default_settings()),
            R"({"onboarded":false,"hotkey":"Ctrl+Alt+Space","toggleKey":"","mode":"hold","microphone":null,)"
            R"("language":"auto","uiLanguage":"","correct":true,"provider":"","aiModel":"","aiAddress":"",)"
            R"("enterDefault":false,"appRules":[{"id":"com.apple.Terminal","name":"Terminal","enter":true},)"
            R"({"id":"com.googlecode.iterm2","name":"iTerm","enter":true},)"
            R"({"id":"com.apple.mail","name":"Mail","enter":false},)"
            R"({"id":"com.microsoft.VSCode","name":"VS Code","enter":false},)"
            R"({"id":"windowsterminal.exe","name":"Windows Terminal","enter":true},)"
            R"({"id":"outlook.exe","name":"Outlook","enter":false},)"
            R"({"id":"code.exe","name":"VS Code","enter":false},)"
            R"({"id":"gnome-terminal-server","name":"GNOME Terminal","enter":true},)"
            R"({"id":"konsole","name":"Konsole","enter":true},)"
            R"({"id":"xfce4-terminal","name":"Xfce Terminal","enter":true},)"
            R"({"id":"kitty","name":"kitty","enter":true},)"
            R"({"id":"alacritty","name":"Alacritty","enter":true},)"
            R"({"id":"foot","name":"foot","enter":true},)"
            R"({"id":"wezterm-gui","name":"WezTerm","enter":true},)"
            R"({"id":"xterm","name":"XTerm","enter":true},)"
            R"({"id":"thunderbird","name":"Thunderbird","enter":false},)"
            R"({"id":"thunderbird-bin","name":"Thunderbird","enter":false},)"
            R"({"id":"evolution","name":"Evolution","enter":false},)"
            R"({"id":"code","name":"VS Code","enter":false}],)"
            R"("flipKey":"Ctrl+Alt+Enter","feedbackKey":"Ctrl+Shift+KeyP","model":"small",)"
            R"("launchAtLogin":false,"recentApps":[],"words":[],"disabledLists":[],"disabledTerms":[]})");
}

TEST(SettingsWriters, StoredValueHasSortedKeys) {
  const auto value = to_json_value(everything_changed());
  std::vector<std::string> keys;
  for (const auto& [key, _] : value.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"aiAddress", "aiModel", "appRules", "correct", "disabledLists",
                                            "disabledTerms", "enterDefault", "feedbackKey", "flipKey", "hotkey",
                                            "language", "launchAtLogin", "microphone", "mode", "model", "onboarded",
                                            "provider", "recentApps", "toggleKey", "uiLanguage", "words"}));
  EXPECT_EQ(value["appRules"][0].dump(), R"({"enter":true,"id":"kitty","name":"kitty"})");
  EXPECT_EQ(value["mode"], "toggle");
}

TEST(SettingsWriters, EveryWrittenRecordReadsBackUnchanged) {
  for (const auto& record : {default_settings(), everything_changed(), Settings{}}) {
    const auto from_text = json::parse(to_json_text(record));
    const auto from_value = to_json_value(record);
    for (const auto& value : {from_text, from_value}) {
      auto stored = read_stored_settings(value);
      auto argument = read_settings_argument(value);
      ASSERT_TRUE(stored) << stored.error();
      ASSERT_TRUE(argument) << argument.error();
      EXPECT_EQ(*stored, record);
      EXPECT_EQ(*argument, record);
    }
  }
}

TEST(SettingsWriters, BytesThatAreNotUtf8DoNotBreakTheText) {
  Settings s = default_settings();
  s.recentApps = {{"bad\xff.exe", "bad\xff"}};
  const auto text = to_json_text(s);
  const auto parsed = json::parse(text);
  EXPECT_EQ(parsed["recentApps"][0]["id"], "bad\uFFFD.exe");
}

}  // namespace
}  // namespace velmora::settings
