// Argument readers, answer shapes, hotkey checks, the microphone consent and foreground
// application names of the page commands.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>

#include "apps/desktop/lib/command_answers.hpp"
#include "apps/desktop/lib/command_args.hpp"
#include "apps/desktop/lib/commands.hpp"
#include "apps/desktop/lib/hotkeys.hpp"
#include "apps/desktop/platform/front_app.hpp"
#include "apps/desktop/platform/permissions.hpp"
#include "shell/runtime.hpp"

namespace velmora::lib {
namespace {

using nlohmann::json;

// ---- argument readers ----

TEST(CommandArgs, TextArgumentsTable) {
  struct Case {
    const char* args;
    const char* expected;  // the value, or "!" + the refusal
  };
  // A wrong type is refused with a message naming what was found. Numbers and booleans are quoted
  // with their value, while sequences and maps are named by kind alone, however deep their
  // content. Unrelated keys are ignored, and key names must match in case.
  const Case cases[] = {
      {R"({"text":"hi"})", "hi"},
      {R"({"text":""})", ""},
      {R"({"text":"hi","other":5})", "hi"},
      {R"({})", "!command copy_text missing required key text"},
      {R"({"Text":"hi"})", "!command copy_text missing required key text"},
      {R"({"text":null})", "!invalid args `text` for command `copy_text`: invalid type: null, expected a string"},
      {R"({"text":5})", "!invalid args `text` for command `copy_text`: invalid type: integer `5`, expected a string"},
      {R"({"text":-2.5})",
       "!invalid args `text` for command `copy_text`: invalid type: floating point `-2.5`, expected a string"},
      {R"({"text":true})", "!invalid args `text` for command `copy_text`: invalid type: boolean `true`, expected a string"},
      {R"({"text":["a"]})", "!invalid args `text` for command `copy_text`: invalid type: sequence, expected a string"},
      {R"({"text":{"a":{"b":[1,{"c":null}]}}})",
       "!invalid args `text` for command `copy_text`: invalid type: map, expected a string"},
  };
  for (const auto& c : cases) {
    auto read = args::text(json::parse(c.args), "copy_text", "text");
    const std::string expected = c.expected;
    // The leading "!" marks a refusal and is cut off before comparing, so an accepted value
    // starting with "!" could not be listed in this table.
    if (expected.starts_with("!")) {
      ASSERT_FALSE(read) << c.args;
      EXPECT_EQ(read.error(), expected.substr(1)) << c.args;
    } else {
      // The streamed error is evaluated just when the assertion fails, so a successful read is not
      // asked for its error.
      ASSERT_TRUE(read) << c.args << ": " << read.error();
      EXPECT_EQ(read.value(), expected);
    }
  }
}

TEST(CommandArgs, BooleanAndOptionalArguments) {
  EXPECT_EQ(args::boolean(json{{"paused", true}}, "pause_hotkeys", "paused").value(), true);
  EXPECT_EQ(args::boolean(json{{"paused", false}}, "pause_hotkeys", "paused").value(), false);
  EXPECT_EQ(args::boolean(json{{"paused", "yes"}}, "pause_hotkeys", "paused").error(),
            "invalid args `paused` for command `pause_hotkeys`: invalid type: string \"yes\", expected a boolean");
  // The number 1 is not converted to true; a JSON boolean is required.
  EXPECT_EQ(args::boolean(json{{"paused", 1}}, "pause_hotkeys", "paused").error(),
            "invalid args `paused` for command `pause_hotkeys`: invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(args::boolean(json::object(), "pause_hotkeys", "paused").error(),
            "command pause_hotkeys missing required key paused");

  // Left out and null both mean no other hotkey.
  EXPECT_EQ(args::optional_text(json::object(), "check_hotkey", "other").value(), std::nullopt);
  EXPECT_EQ(args::optional_text(json{{"other", nullptr}}, "check_hotkey", "other").value(), std::nullopt);
  // An empty string stays a value of its own here, unlike a missing key or null, which both give
  // nullopt.
  EXPECT_EQ(args::optional_text(json{{"other", ""}}, "check_hotkey", "other").value(), std::optional<std::string>(""));
  EXPECT_EQ(args::optional_text(json{{"other", 3}}, "check_hotkey", "other").error(),
            "invalid args `other` for command `check_hotkey`: invalid type: integer `3`, expected a string");
}

// The refusal quotes the offending value, so without a cut a million-character argument would be
// copied into the message. The ellipsis inside the quotes shows where it was shortened.
TEST(CommandArgs, HugeStringsAreCutInTheMessage) {
  const std::string huge(1'000'000, 'x');
  auto read = args::boolean(json{{"paused", huge}}, "pause_hotkeys", "paused");
  ASSERT_FALSE(read);
  EXPECT_LT(read.error().size(), 200u);
  EXPECT_NE(read.error().find("xxxx…\", expected a boolean"), std::string::npos) << read.error();

  // Cut on a character boundary: the message stays valid UTF-8.
  std::string accents;
  // Each of these letters takes two bytes in UTF-8, so a cut at an arbitrary byte could leave half
  // a letter behind.
  for (int i = 0; i < 100; ++i) accents += "é";
  auto cut = args::boolean(json{{"paused", accents}}, "pause_hotkeys", "paused");
  // dump() throws on invalid UTF-8 by default, which makes it the check that the cut left whole
  // characters.
  EXPECT_NO_THROW((void)json(cut.error()).dump());
  EXPECT_NE(cut.error().find("éé…\""), std::string::npos) << cut.error();
}

// This reader checks presence and leaves the type to its caller: a string passes where a settings
// record is expected. The arguments live in a named variable, so a result that refers into them
// stays valid while it is examined.
TEST(CommandArgs, AnyValueIsPassedOnButAMissingOneIsRefused) {
  const json call = {{"settings", "not a record"}};
  auto present = args::value(call, "save_settings", "settings");
  ASSERT_TRUE(present);
  EXPECT_EQ(*present.value(), "not a record");
  EXPECT_EQ(args::value(json::object(), "save_settings", "settings").error(),
            "command save_settings missing required key settings");
  // Arguments that are not an object are answered like a missing key instead of causing an
  // exception.
  EXPECT_EQ(args::value(json::array(), "save_settings", "settings").error(),
            "command save_settings missing required key settings");
}

// ---- the command table ----

TEST(CommandTable, HoldsTheTwentyNineCommands) {
  // The comparison includes order, and the names are alphabetical, so a new command has to be
  // added here at its sorted place.
  const std::vector<std::string> expected = {
      "ai_key_remove", "ai_key_set", "ai_models", "ai_providers", "ai_test", "check_hotkey", "check_update",
      "copy_text", "download_model", "feedback_open", "feedback_post", "feedback_screenshot", "fn_key_taken",
      "get_settings", "install_update", "languages", "last_dictation", "microphones", "models", "open_permission",
      "overlay_reset", "pause_hotkeys", "permissions", "request_microphone", "save_settings", "screen_permission",
      "system_info", "term_lists", "update_state"};
  EXPECT_EQ(command_names(), expected);
}

// ---- task answers ----

// Keeps the first answer, as the shell's reply does.
class RecordingReply final : public shell::Reply {
 public:
  // All three kinds of answer go through settle() as one text, whose prefix tells which method was
  // called. Comparing a single string then checks both the route and the content.
  void resolve_json(std::string json_text) override { settle("ok " + json_text); }
  void resolve_bytes(std::vector<std::uint8_t> bytes) override { settle("bytes " + std::to_string(bytes.size())); }
  void reject(std::string text) override { settle("err " + text); }
  // Blocks the test thread until a worker has answered. There is no timeout, so every step handed
  // to the pool has to end in an answer.
  std::string wait() {
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping and after each wake-up, so an answer that arrived
    // earlier is not missed and a spurious wake-up does not end the wait.
    settled_.wait(lock, [&] { return !answers_.empty(); });
    return answers_.front();
  }

 private:
  // Runs on whichever thread answers, so the list is changed under the same mutex that wait()
  // holds while reading it. Later answers are appended behind the first, which keeps the one
  // wait() returns.
  void settle(std::string answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
    settled_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable settled_;
  std::vector<std::string> answers_;
};

TEST(TaskAnswers, TheStepAnswersOrAFailedWorkerIsReported) {
  shell::Runtime runtime(2);
  struct Case {
    std::function<void(const shell::Invocation&)> step;
    std::string expected;
  };
  // Two steps answer for themselves and two throw. An exception must become a rejection, or the
  // page would wait forever. The text of a std::exception follows "task: ", while a thrown 7
  // carries no text and gets a fixed wording.
  const Case cases[] = {
      {[](const shell::Invocation& call) { call.resolve(json{{"a", 1}}); }, R"(ok {"a":1})"},
      {[](const shell::Invocation& call) { call.reject("unknown model"); }, "err unknown model"},
      {[](const shell::Invocation&) { throw std::runtime_error("worker broke"); }, "err task: worker broke"},
      {[](const shell::Invocation&) { throw 7; }, "err task: unknown exception"},
  };
  for (const auto& c : cases) {
    // The reply is shared between the test and the invocation, so it lives until both are done
    // with it, whichever finishes last.
    auto reply = std::make_shared<RecordingReply>();
    answer_on_pool(runtime, shell::Invocation{"main", "download_model", json::object(), reply}, c.step);
    EXPECT_EQ(reply->wait(), c.expected);
  }
  runtime.shutdown();
}

// ---- answer shapes ----

TEST(CommandAnswers, Languages) {
  const json languages = languages_json();
  ASSERT_EQ(languages.size(), 45u);
  EXPECT_EQ(languages.front(), "af");
  EXPECT_EQ(languages.back(), "zh");
  EXPECT_EQ(languages[26], "nl");
  // Equal positions mean that "es" and "et" follow directly after the first "en" in the list.
  EXPECT_EQ(languages.dump().find(R"("en","es","et")"), languages.dump().find("\"en\""));
}

// The text comes before the time although sorted keys would put "at" first, so the order of the
// fields is part of the answer. The comparison uses the serialized text because comparing parsed
// objects would not show it.
TEST(CommandAnswers, LastDictationIsNullOrTextThenIntegerTime) {
  EXPECT_EQ(shell::to_json_text(last_dictation_json(std::nullopt)), "null");
  dictation::LastDictation last;
  last.text = "Hallo \"wereld\"";
  last.at = 1'700'000'000;
  EXPECT_EQ(shell::to_json_text(last_dictation_json(last)), R"({"text":"Hallo \"wereld\"","at":1700000000})");
}

// Packs and groups keep their given order while the keys inside each object are sorted, so
// "aliases" precedes "term". A group without aliases and a pack without groups give empty arrays
// rather than leaving the key out.
TEST(CommandAnswers, TermListsKeepPackOrderWithSortedKeys) {
  terms::CompiledPack tech;
  tech.name = "tech";
  tech.groups = {{"Kubernetes", {"kubernetes", "k8s"}}, {"Nuxt", {}}};
  terms::CompiledPack nl;
  nl.name = "nl";
  nl.is_language = true;
  EXPECT_EQ(shell::to_json_text(term_lists_json({tech, nl})),
            R"([{"id":"tech","language":false,"terms":[{"aliases":["kubernetes","k8s"],"term":"Kubernetes"},)"
            R"({"aliases":[],"term":"Nuxt"}]},{"id":"nl","language":true,"terms":[]}])");

  // The built-in packs, in their fixed order.
  const json lists = term_lists_json(terms::builtin_packs());
  std::vector<std::string> ids;
  for (const auto& list : lists) ids.push_back(list["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"tech", "marketing", "products", "nl", "en", "de", "fr", "es"}));
  for (const auto& list : lists) {
    // Among the built-in packs the two-letter ids are the language packs, so a topic pack with a
    // two-letter id would fail here.
    EXPECT_EQ(list["language"], list["id"].get<std::string>().size() == 2) << list["id"];
    EXPECT_FALSE(list["terms"].empty()) << list["id"];
  }
}

TEST(CommandAnswers, SystemInfoNamesTheMachine) {
  // The system name is lower-cased while the architecture is passed through as given.
  EXPECT_EQ(system_info_text("Linux", "x86_64"), "linux (x86_64)");
  EXPECT_EQ(system_info_text("Windows", "x86_64"), "windows (x86_64)");
  EXPECT_EQ(system_info_text("Linux", "aarch64"), "linux (aarch64)");
  const std::string here = system_info();
  // The architecture depends on the machine running the test, so just the fixed parts around it
  // are checked.
  EXPECT_TRUE(here.starts_with("linux (")) << here;
  EXPECT_TRUE(here.ends_with(")")) << here;
}

// ---- hotkey checks ----

TEST(HotkeyCheck, ModifierOnlyTable) {
  struct Case {
    const char* text;
    bool only;
    std::uint32_t bits;
  };
  // A text counts as modifier-only when it holds two different modifiers or Fn: "Ctrl" alone and
  // "Ctrl+Ctrl" do not qualify, "Fn" does. Each part must match a modifier name exactly, so an
  // empty part, lower case or a trailing blank disqualifies the whole text. The bits are the union
  // of the parts, for example 0x40000 for Ctrl and 0x80000 for Alt give 0xC0000.
  const Case cases[] = {
      {"Ctrl+Alt", true, 0x40000 | 0x80000},
      {"Fn", true, 0x800000},
      {"Fn+Shift", true, 0x800000 | 0x20000},
      {"Ctrl+Alt+Shift+Super+Fn", true, 0x9E0000},
      {"Ctrl", false, 0x40000},
      {"Ctrl+Ctrl", false, 0x40000},
      {"Ctrl+Space", false, 0x40000},
      {"", false, 0},
      {"Ctrl+", false, 0x40000},
      {"+Ctrl+Alt", false, 0},
      {"Ctrl++Alt", false, 0x40000},
      {"ctrl+alt", false, 0},
      {"Ctrl+Alt ", false, 0x40000},
  };
  for (const auto& c : cases) {
    const auto answer = is_modifier_only(c.text);
    EXPECT_EQ(answer.only, c.only) << '"' << c.text << '"';
    // The bits have a meaning for accepted texts alone, so they are not compared for the others.
    if (c.only) {
      EXPECT_EQ(answer.bits, c.bits) << '"' << c.text << '"';
    }
  }
}

// Parses like the desktop's service for the few names these cases use.
class NamesOnlyParser final : public shell::GlobalHotkeys {
 public:
  Result<shell::ParsedHotkey> parse(std::string_view text) override {
    ++parses;
    // Looks at the ending alone, so "Ctrl+Fn+Space" would parse here. Its refusal in the table
    // below therefore has to come from check_hotkey itself. The parsed numbers are placeholders
    // that no case looks at.
    if (text.ends_with("+Space") || text.ends_with("+KeyA")) return shell::ParsedHotkey{1, 2, 3};
    return fail("unknown key in " + std::string(text));
  }
  // Answers at once on the calling thread, with one failure per hotkey so that the answers match
  // the request in number.
  void register_hotkeys(const std::vector<shell::ParsedHotkey>& hotkeys, shell::RegistrationAnswers answered) override {
    answered(std::vector<Status>(hotkeys.size(), fail("not here")));
  }
  Status unregister_all() override { return fail("not here"); }
  int parses = 0;
};

TEST(HotkeyCheck, RulesInOrder) {
  const std::string clash = "clashes with the other dictation hotkey";
  const std::string modifiers = "modifier-only hotkeys work on macOS only";
  const std::string fn = "Fn works alone or with other modifier keys only";
  struct Case {
    const char* hotkey;
    std::optional<std::string> other;
    std::string expected;  // "" for accepted
  };
  // The order of the rules decides which message appears. "Ctrl+Alt" against "Ctrl+Alt+Shift" is
  // refused as a clash before the modifier-only rule is reached, since one set contains the other.
  // Hotkeys with a normal key clash when their texts are equal, so "Alt+Ctrl+Space" passes beside
  // "Ctrl+Alt+Space". A parser error comes last and is passed on unchanged.
  const Case cases[] = {
      {"Ctrl+Alt", "Ctrl+Alt+Shift", clash},
      {"Ctrl+Alt+Shift", "Ctrl+Alt", clash},
      {"Ctrl+Alt", "Shift+Super", modifiers},  // both modifier-only, neither inside the other
      {"Ctrl+Alt", std::nullopt, modifiers},
      {"Ctrl+Alt", "", modifiers},
      {"Fn", std::nullopt, modifiers},
      {"Fn+KeyA", std::nullopt, fn},
      {"Ctrl+Fn+Space", "Ctrl+Alt+Space", fn},
      {"Ctrl+Alt+Space", "Ctrl+Alt+Space", clash},
      {"Alt+Ctrl+Space", "Ctrl+Alt+Space", ""},
      {"Ctrl+Alt+Space", std::nullopt, ""},
      {"Ctrl+Alt+Space", "Ctrl+Alt", ""},  // only one of them is modifier-only
      {"Ctrl+Alt+Nope", std::nullopt, "unknown key in Ctrl+Alt+Nope"},
      {"", "Ctrl+Alt+Space", "unknown key in "},
  };
  for (const auto& c : cases) {
    NamesOnlyParser parser;
    auto checked = check_hotkey(parser, c.hotkey, c.other);
    if (c.expected.empty()) {
      EXPECT_TRUE(checked) << c.hotkey << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked) << c.hotkey;
      EXPECT_EQ(checked.error(), c.expected) << c.hotkey;
    }
  }
  EXPECT_FALSE(fn_key_taken());
}

}  // namespace
}  // namespace velmora::lib

namespace velmora::platform {
namespace {

// ---- microphone consent ----

class TableReader final : public ConsentReader {
 public:
  explicit TableReader(std::map<int, std::u16string> values) : values_(std::move(values)) {}
  std::optional<std::u16string> read(const ConsentPlace& place) override {
    // The index is the distance from the start of kConsentPlaces, so microphone_consent must pass
    // the elements of that array themselves; a copy would make the subtraction meaningless.
    const int index = static_cast<int>(&place - kConsentPlaces.data());
    // Recorded before the lookup, so a place without a value still counts as read.
    reads.push_back(index);
    auto it = values_.find(index);
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  std::vector<int> reads;

 private:
  std::map<int, std::u16string> values_;
};

TEST(MicrophoneConsent, ReadingTable) {
  using State = PermissionState;
  struct Case {
    std::map<int, std::u16string> values;  // place index -> value
    State expected;
    std::vector<int> reads;
  };
  const std::u16string too_long(32, u'x');  // no room for the terminator
  // Reading stops at the first value that equals "deny" without regard to case. Any other content,
  // including an overlong or malformed one, is passed over, and when no place denies the answer is
  // granted. With an overlong value at place 0 and "deny" at place 1, the reads are 0 and 1, and
  // place 2 is left alone.
  const Case cases[] = {
      {{}, State::granted, {0, 1, 2}},
      {{{0, u"Deny"}, {1, u"Allow"}}, State::denied, {0}},
      {{{0, u"Allow"}, {1, u"allow"}, {2, u"DENY"}}, State::denied, {0, 1, 2}},
      {{{1, u"dEnY"}}, State::denied, {0, 1}},
      {{{0, u"denyx"}, {1, u" deny"}, {2, u"den"}}, State::granted, {0, 1, 2}},
      {{{0, u"Allow"}, {1, u"Prompt"}, {2, u""}}, State::granted, {0, 1, 2}},
      {{{0, too_long}, {1, u"deny"}}, State::denied, {0, 1}},
      {{{0, u"d\u00e9ny"}}, State::granted, {0, 1, 2}},
      {{{0, std::u16string(u"de") + char16_t(0xD800) + u"y"}}, State::granted, {0, 1, 2}},
  };
  for (const auto& c : cases) {
    TableReader reader(c.values);
    EXPECT_EQ(microphone_consent(reader), c.expected);
    // The recorded reads prove both the order of the places and the early stop, which the answer
    // alone would not show.
    EXPECT_EQ(reader.reads, c.reads);
  }
  // This desktop keeps no consent values.
  EXPECT_EQ(microphone_consent(), State::granted);
  EXPECT_EQ(shell::to_json_text(to_json(permissions())), R"({"microphone":"granted","accessibility":"granted"})");
}

TEST(MicrophoneConsent, PlacesAndTexts) {
  EXPECT_EQ(kConsentPlaces[0].root, ConsentRoot::machine);
  EXPECT_EQ(kConsentPlaces[1].root, ConsentRoot::user);
  EXPECT_EQ(kConsentPlaces[1].key, kConsentPlaces[0].key);
  EXPECT_EQ(kConsentPlaces[2].key, std::string(kConsentKey) + "\\NonPackaged");
  EXPECT_STREQ(permission_text(PermissionState::granted), "granted");
  EXPECT_STREQ(permission_text(PermissionState::denied), "denied");
  EXPECT_STREQ(permission_text(PermissionState::undetermined), "undetermined");
  EXPECT_STREQ(permission_text(PermissionState::unknown), "unknown");
  // Two different states are used so that swapped fields would show up in the text.
  EXPECT_EQ(shell::to_json_text(to_json(PermissionStatus{PermissionState::denied, PermissionState::granted})),
            R"({"microphone":"denied","accessibility":"granted"})");
}

TEST(MicrophoneConsent, Utf16Conversion) {
  EXPECT_EQ(utf16_to_utf8(u"deny"), "deny");
  EXPECT_EQ(utf16_to_utf8(u"\u00e9\u20ac"), "\u00e9\u20ac");
  // This character needs two UTF-16 units, which have to be joined into one code point before
  // encoding; converting each unit alone would give two invalid sequences.
  EXPECT_EQ(utf16_to_utf8(u"\U0001F600"), "\U0001F600");
  // A lone surrogate cannot be written as an escape in a literal, so it is built from its number.
  // It becomes U+FFFD, and the letter after it is kept rather than swallowed as the missing half.
  EXPECT_EQ(utf16_to_utf8(std::u16string(1, char16_t(0xD83D)) + u"a"), "\uFFFDa");
  EXPECT_EQ(utf16_to_utf8(std::u16string(1, char16_t(0xDE00))), "\uFFFD");
}

// ---- foreground application names ----

TEST(FrontApp, NamesFromExecutablePaths) {
  struct Case {
    const char* path;
    const char* id;
    const char* name;
  };
  // The id is the last path part in lower case, so it can be compared with stored rules, while the
  // name keeps its spelling. Both slash kinds separate parts, even mixed in one path. Just a final
  // lower-case ".exe" is removed from the name: "Tool.exe" gives "Tool", but "NOTEPAD.EXE" stays
  // whole and ".exe" leaves an empty name.
  const Case cases[] = {
      {"C:\\Program Files\\App\\Tool.exe", "tool.exe", "Tool"},
      {"C:\\Windows\\NOTEPAD.EXE", "notepad.exe", "NOTEPAD.EXE"},
      {"C:\\x\\.exe", ".exe", ""},
      {"/usr/bin/gedit", "gedit", "gedit"},
      {"/opt/VSCode/Code", "code", "Code"},
      {"/usr/lib/firefox-esr/firefox-esr", "firefox-esr", "firefox-esr"},
      {"Tool.exe", "tool.exe", "Tool"},
      {"/a/b\\C.exe", "c.exe", "C"},
      {"/opt/\u00c9DITEUR", "\u00e9diteur", "\u00c9DITEUR"},
      {"/usr/bin/tool.exe.bak", "tool.exe.bak", "tool.exe.bak"},
  };
  for (const auto& c : cases) {
    const auto app = front_app_from_path(c.path);
    EXPECT_EQ(app.id, c.id) << c.path;
    EXPECT_EQ(app.name, c.name) << c.path;
  }
}

}  // namespace
}  // namespace velmora::platform
