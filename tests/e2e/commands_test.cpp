// Every page command through the real bridge of a real web view: the program's set-up and
// dispatcher under a test page, with a local HTTP server standing in for the update feed, the
// feedback intake and an AI service, the session's keyring, microphone and clipboard, and a
// handler for the settings address registered in the test's own desktop folders.
#include <sys/utsname.h>

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/http/tests/test_server.hpp"
#include "tests/e2e/harness.hpp"

namespace velmora::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using http::testing::Reply;

// Runs the commands_probe program once in a temporary home and compares its report with the
// expected answers. SetUp scripts the HTTP server, writes the files the program will find, starts
// the child and waits for it to end; only then does it fill report, out and store. The test body
// reads these through answer, raw, failure and events_named, and also looks at the requests the
// server recorded and at files left on disk. Its expectations follow the order of the page's
// script, since earlier calls change what later ones return.
std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

class Commands : public ::testing::Test {
 protected:
  // A failed ASSERT leaves SetUp, and GoogleTest then does not run the test body, so the body can
  // rely on a parsed report.
  void SetUp() override {
    // The reply depends on the request's path alone, so neither the order nor the number of
    // requests matters. The second parameter is not used.
    server.script([](const http::testing::RecordedRequest& request, int) {
      const std::string& target = request.target;
      // The path is the probe's endpoint with {{target}} filled in as linux-x86_64. The version
      // offered has to be no newer than the program's own, or the check would not end with
      // "available":null.
      if (target == "/latest-linux-x86_64.json")
        return Reply::json(R"({"version":"0.0.1","notes":"old","url":"http://127.0.0.1:9/x","signature":"x"})");
      if (target == "/webhook/mirel-feedback") return Reply{.status = 200, .body = "thanks"};
      // Status and body both come back in the error text: "endpoint answered 500 Internal Server
      // Error: intake is down".
      if (target == "/webhook/refuse") return Reply{.status = 500, .body = "intake is down"};
      // Five entries that should give ["a","b"]: "models/b" loses its prefix and then equals the
      // last "b", the entry without an id and the one with the number 7 are dropped, and the rest
      // is sorted.
      if (target == "/v1/models")
        return Reply::json(R"({"data":[{"id":"models/b"},{"id":"a"},{"name":"x"},{"id":7},{"id":"b"}]})");
      if (target == "/v1/chat/completions")
        return Reply::json(http::testing::openai_answer("This is a short test sentence."));
      if (target == "/slow/models") {
        auto reply = Reply::json(R"({"data":[{"id":"late"}]})");
        // Holds the answer back for 1.5 s, which gives the page time to make another call while
        // this one is pending.
        reply.head_delay = 1500ms;
        return reply;
      }
      // A request to an unexpected path turns into a failed call and so shows up in the report.
      return Reply{.status = 404, .body = "no"};
    });

    const auto data = home.path() / "data";
    const auto config = home.path() / "config";
    // The same identifier that the probe passes to program_context; under another name the program
    // would not find the files written here.
    const auto program_data = data / "dev.brannock.mirel.commands";
    // Creates the parent folders too. The file streams below create files but no folders, so this
    // has to come first.
    std::filesystem::create_directories(program_data / "models");
    // An installed model: a file of exactly the catalogue size (its content is never read).
    std::filesystem::resize_file(
        (std::ofstream(program_data / "models" / "ggml-base.bin"), program_data / "models" / "ggml-base.bin"),
        147'951'465);
    // Hotkeys that no other test of the session grabs.
    std::ofstream(program_data / "settings.json")
        << R"({"settings":{"hotkey":"Ctrl+Alt+Shift+F9","toggleKey":"","flipKey":"Ctrl+Alt+Shift+F10",)"
        << R"("feedbackKey":"Ctrl+Alt+Shift+F11","words":["Velmora"]}})";

    // A handler for the settings address, so the opener has somewhere to go.
    opened = home.path() / "opened.txt";
    const auto handler = home.path() / "open-settings";
    // printf '%s' writes the address without a line break, so the file can be compared as a whole.
    // The temporary stream is closed at the end of the statement, which leaves the script complete
    // before anything runs it.
    std::ofstream(handler) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << opened.string() << "'\n";
    // Adds the execute permission, without which the Exec line of the desktop entry could not
    // start the script.
    std::filesystem::permissions(handler, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(data / "applications");
    // The launcher puts the address in place of %u, and it becomes the script's $1. The MimeType
    // line declares the entry as able to open settings: addresses.
    std::ofstream(data / "applications" / "velmora-probe-settings.desktop")
        << "[Desktop Entry]\nType=Application\nName=Probe settings\nExec=" << handler.string()
        << " %u\nMimeType=x-scheme-handler/settings;\nNoDisplay=true\n";
    std::filesystem::create_directories(config);
    // Makes the entry the default for the scheme. The name must equal the file name written to
    // data/applications above.
    std::ofstream(config / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/settings=velmora-probe-settings.desktop\n";

    // The two XDG variables lead the program and the desktop's lookup to the folders prepared
    // above, and the last variable gives the page's script its SERVER address.
    Child probe({VELMORA_BINARY_DIR "/tests/e2e/commands_probe"},
                {{"XDG_DATA_HOME", data.string()},
                 {"XDG_CONFIG_HOME", config.string()},
                 {"LANG", "C.UTF-8"},
                 {"VELMORA_PROBE_SERVER", server.base()}});
    const auto code = probe.wait(120s);
    // A child still running after 120 s has no exit code. It is ended here, and the empty result
    // then fails the comparison with 0 below, with the output collected so far as the message.
    if (!code) probe.terminate();
    output = probe.output();
    ASSERT_EQ(code, 0) << output;
    const auto at = output.find("REPORT ");
    ASSERT_NE(at, std::string::npos) << output;
    // "REPORT " has 7 characters, so the JSON starts at at + 7 and runs up to the line break. With
    // at = 10 and the line break at 50 that is 33 characters, positions 17 to 49.
    report = json::parse(output.substr(at + 7, output.find('\n', at) - at - 7));
    out = report["out"];
    // Read after the child has ended, so it shows the settings as the whole run left them.
    store = json::parse(read_file(program_data / "settings.json"));
  }

  // The raw answer text of a call that succeeded, parsed.
  json answer(const std::string& name) {
    // For a name the page never reported, [] adds a null entry instead of failing, and the message
    // then shows null. EXPECT is used because ASSERT cannot leave a function that returns a value.
    EXPECT_TRUE(out[name].contains("ok")) << name << ": " << out[name].dump();
    const auto& ok = out[name]["ok"];
    // Most answers are JSON text and are parsed here, so "\"thanks\"" becomes thanks. Byte answers
    // were already turned into arrays by the page and are returned as they are.
    return ok.is_string() ? json::parse(ok.get<std::string>()) : ok;
  }
  // Gives the answer's text unparsed, for checks on field order: nlohmann::json sorts object keys,
  // so a parsed record no longer shows the order it was sent in.
  std::string raw(const std::string& name) {
    EXPECT_TRUE(out[name].contains("ok") && out[name]["ok"].is_string()) << name << ": " << out[name].dump();
    // A failed call has no "ok" entry and gives an empty string, so the comparison at the caller
    // fails as well.
    return out[name].value("ok", "");
  }
  // The counterpart of raw for refused calls; a call that unexpectedly succeeded gives an empty
  // string.
  std::string failure(const std::string& name) {
    EXPECT_TRUE(out[name].contains("err")) << name << ": " << out[name].dump();
    return out[name].value("err", "");
  }
  // Payloads of one event as the page received them, as JSON text.
  std::vector<std::string> events_named(const std::string& name) const {
    std::vector<std::string> found;
    // The payload is the text the page made with JSON.stringify, which keeps the order of named
    // fields, so it can be compared with raw answers character by character.
    for (const auto& e : report["events"])
      if (e["name"] == name) found.push_back(e["payload"]);
    return found;
  }

  http::testing::TestServer server;
  test_support::TempFolder home{"velmora-e2e"};
  std::filesystem::path opened;
  std::string output;
  json report;
  // A copy of report["out"]. It cannot be const, because the helpers look names up with the []
  // that may add an entry.
  json out;
  json store;
};

TEST_F(Commands, EveryCommandThroughTheBridge) {
  // Names are matched exactly.
  EXPECT_EQ(failure("wrongCase"), "Command Get_settings not found");
  // The name is repeated as sent: one of the two blanks belongs to it, the other to the message.
  EXPECT_EQ(failure("trailingBlank"), "Command get_settings  not found");
  EXPECT_EQ(failure("nothing"), "Command  not found");

  // get_settings: the record in field order; save_settings: partial records take defaults.
  const std::string settings0 = raw("settings0");
  // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
  // same form is used for the other prefix checks below.
  EXPECT_EQ(settings0.rfind(R"({"onboarded":false,"hotkey":"Ctrl+Alt+Shift+F9","toggleKey":"",)", 0), 0u) << settings0;
  EXPECT_EQ(json::parse(settings0).size(), 21u);
  EXPECT_EQ(raw("saveCorrectOnly"), "null");
  const json settings1 = answer("settings1");
  EXPECT_EQ(settings1["correct"], false);
  // SetUp stored the word "Velmora" and the saved record did not mention words. The empty list
  // shows that a save replaces the record instead of merging into it.
  EXPECT_EQ(settings1["words"], json::array()) << "missing keys take their defaults";
  EXPECT_EQ(settings1["model"], "small");
  EXPECT_EQ(failure("saveString").rfind("invalid args `settings` for command `save_settings`: ", 0), 0u);
  // A key that is absent gets its own message, while a null value, checked next, is reported as an
  // invalid argument.
  EXPECT_EQ(failure("saveMissing"), "command save_settings missing required key settings");
  EXPECT_EQ(failure("saveNull").rfind("invalid args `settings` for command `save_settings`: ", 0), 0u);
  EXPECT_EQ(failure("saveBadField").rfind("invalid args `settings` for command `save_settings`: ", 0), 0u);
  EXPECT_EQ(failure("saveGarbage").rfind("invalid args `settings` for command `save_settings`: ", 0), 0u);
  EXPECT_EQ(failure("saveBadHotkey").rfind("hotkey Ctrl+Alt+Nope: ", 0), 0u) << failure("saveBadHotkey");
  // The record with the bad hotkey also carried correct: true. Since correct is still false, no
  // part of a refused record was kept.
  EXPECT_EQ(answer("settings2"), settings1) << "refused records change nothing";
  // Each accepted record was sent to the windows too.
  const auto changed = events_named("settings-changed");
  // The two accepted saves are saveCorrectOnly and saveGoneMicrophone; the six refused ones in
  // between sent no event.
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_EQ(changed[0], raw("settings1"));
  EXPECT_EQ(json::parse(changed[1])["microphone"], "a microphone that is gone");
  EXPECT_EQ(store["settings"]["microphone"], "a microphone that is gone");
  EXPECT_EQ(store["settings"]["correct"], false);

  // Hotkeys.
  EXPECT_EQ(raw("pauseOn"), "null");
  EXPECT_EQ(failure("pauseText"),
            "invalid args `paused` for command `pause_hotkeys`: invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(failure("pauseNested"),
            "invalid args `paused` for command `pause_hotkeys`: invalid type: map, expected a boolean");
  // The refused argument was 200000 characters long, so the message cannot contain it whole.
  EXPECT_LT(failure("pauseHuge").size(), 300u);
  EXPECT_EQ(failure("pauseMissing"), "command pause_hotkeys missing required key paused");
  EXPECT_EQ(raw("pauseOff"), "null");
  // Read by the probe from the program's state after the last pause call, not from an answer to
  // the page.
  EXPECT_EQ(report["paused"], false);
  // Ctrl+Alt without a second hotkey is refused as modifier-only, as the next check shows. With
  // one given, the clash is what gets reported.
  EXPECT_EQ(failure("checkClash"), "clashes with the other dictation hotkey");
  EXPECT_EQ(failure("checkModifiers"), "modifier-only hotkeys work on macOS only");
  EXPECT_EQ(failure("checkModifiersNull"), "modifier-only hotkeys work on macOS only");
  EXPECT_EQ(failure("checkFn"), "Fn works alone or with other modifier keys only");
  EXPECT_EQ(failure("checkSame"), "clashes with the other dictation hotkey");
  EXPECT_EQ(raw("checkFine"), "null");
  const std::string unknown_key = failure("checkUnknownKey");
  EXPECT_FALSE(unknown_key.empty());
  EXPECT_NE(unknown_key.rfind("hotkey ", 0), 0u) << "the parse message comes without the hotkey prefix";
  EXPECT_EQ(failure("checkNumber"),
            "invalid args `hotkey` for command `check_hotkey`: invalid type: integer `5`, expected a string");
  // The second hotkey may be left out or null, but a value of another type is still refused.
  EXPECT_EQ(failure("checkOtherNumber"),
            "invalid args `other` for command `check_hotkey`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(failure("checkMissing"), "command check_hotkey missing required key hotkey");
  // The page replaced this error by its length, so only the refusal itself is checked.
  EXPECT_TRUE(out["checkHuge"].contains("errLength")) << out["checkHuge"].dump();
  EXPECT_EQ(raw("fnTaken"), "false");

  // Permissions and the machine.
  EXPECT_EQ(raw("permissions"), R"({"microphone":"granted","accessibility":"granted"})");
  EXPECT_EQ(raw("requestMicrophone"), "\"granted\"");
  EXPECT_EQ(raw("saveGoneMicrophone"), "null");
  EXPECT_EQ(raw("requestGoneMicrophone"), "\"granted\"") << "a device that is gone falls back to the default";
  EXPECT_EQ(raw("openMicrophone"), "null");
  // The handler is a process of its own and may write after the call was answered. The shell
  // creates the file before printf fills it, so existence alone is not enough.
  EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(opened) && !read_file(opened).empty(); }, 10s));
  EXPECT_EQ(read_file(opened), "settings://sound/input");
  EXPECT_EQ(failure("openCapital"), "unknown permission");
  EXPECT_EQ(failure("openAccessibility"), "unknown permission");
  EXPECT_EQ(failure("openMissing"), "command open_permission missing required key kind");
  EXPECT_EQ(raw("screen"), "true");
  const json microphones = answer("microphones");
  ASSERT_TRUE(microphones.is_array());
  EXPECT_FALSE(microphones.empty()) << "the session's virtual microphone";
  for (const auto& name : microphones) EXPECT_TRUE(name.is_string());
  utsname names{};
  ASSERT_EQ(uname(&names), 0);
  // The expected form is the system name with the machine in brackets, in lower case, for example
  // "linux (x86_64)".
  EXPECT_EQ(answer("systemInfo"), lower(names.sysname) + " (" + lower(names.machine) + ")");

  // Speech models: the installed one is loaded only when selected, so "loading" then "done".
  EXPECT_EQ(raw("models"),
            R"([{"id":"base","size":147951465,"present":true},{"id":"small","size":487601967,"present":false},)"
            R"({"id":"turbo","size":574041195,"present":false}])");
  EXPECT_EQ(raw("downloadInstalled"), "null");
  const auto progress = events_named("model-download");
  // Five download calls were made and only the one for the installed model may send events, so the
  // count also covers the refused ids.
  ASSERT_EQ(progress.size(), 2u) << report["events"].dump();
  EXPECT_EQ(progress[0], R"({"id":"base","phase":"loading","done":147951465,"total":147951465})");
  EXPECT_EQ(progress[1], R"({"id":"base","phase":"done","done":147951465,"total":147951465})");
  EXPECT_EQ(failure("downloadCapital"), "unknown model");
  EXPECT_EQ(failure("downloadUnknown"), "unknown model");
  EXPECT_FALSE(std::filesystem::exists(home.path() / "data/dev.brannock.mirel.commands/models/ggml-large.bin.part"));
  EXPECT_EQ(failure("downloadMissing"), "command download_model missing required key id");
  EXPECT_EQ(failure("downloadNumber"),
            "invalid args `id` for command `download_model`: invalid type: integer `1`, expected a string");

  // Languages, the last dictation, the clipboard, the term lists and the overlay.
  const json languages = answer("languages");
  // An ASSERT, because front and back must not be called on an empty list.
  ASSERT_EQ(languages.size(), 45u);
  EXPECT_EQ(languages.front(), "af");
  EXPECT_EQ(languages.back(), "zh");
  EXPECT_EQ(raw("lastBefore"), "null");
  EXPECT_EQ(raw("lastAfter"), R"({"text":"probe text","at":1700000000})");
  EXPECT_EQ(raw("copy"), "null");
  EXPECT_EQ(answer("clipboard"), "probe clip \u2713");
  EXPECT_EQ(raw("copyHuge"), "null");
  // The page read the clipboard after the two refused copies, so this also shows that they left
  // the long text in place.
  EXPECT_EQ(out["clipboardAfter"]["length"], 200000);
  EXPECT_EQ(failure("copyNumber"),
            "invalid args `text` for command `copy_text`: invalid type: integer `7`, expected a string");
  EXPECT_EQ(failure("copyMissing"), "command copy_text missing required key text");
  const std::string term_lists = raw("termLists");
  EXPECT_EQ(term_lists.rfind(R"([{"id":"tech","language":false,"terms":[{"aliases":[)", 0), 0u)
      << term_lists.substr(0, 200);
  std::vector<std::string> ids;
  for (const auto& list : json::parse(term_lists)) ids.push_back(list["id"]);
  // Compares the vectors as a whole, so the order of the lists counts too.
  EXPECT_EQ(ids, (std::vector<std::string>{"tech", "marketing", "products", "nl", "en", "de", "fr", "es"}));
  EXPECT_EQ(raw("overlayReset"), "null");

  // Updates: the feed offers nothing newer.
  EXPECT_EQ(raw("updateState"), R"({"available":null,"notes":null,"phase":"","error":null})");
  EXPECT_EQ(raw("checkUpdate"), R"({"available":null,"notes":null,"phase":"idle","error":null})");
  EXPECT_EQ(failure("installUpdate"), "no update");
  // One "update-state" event with the whole record for each step of the two flows.
  const std::vector<std::string> steps{
      R"({"available":null,"notes":null,"phase":"checking","error":null})",
      R"({"available":null,"notes":null,"phase":"idle","error":null})",
      R"({"available":null,"notes":null,"phase":"downloading","error":null})",
      R"({"available":null,"notes":null,"phase":"failed","error":"no update"})",
  };
  const auto updates = events_named("update-state");
  // search looks for the four steps as one unbroken run: other events may come before or after,
  // but none in between. The first two steps come from check_update, the last two from
  // install_update.
  EXPECT_NE(std::search(updates.begin(), updates.end(), steps.begin(), steps.end()), updates.end())
      << report["events"].dump();

  // Feedback: the screenshot is handed out once.
  EXPECT_EQ(out["shotBefore"]["ok"], json::array());
  EXPECT_EQ(raw("feedbackOpen"), "null");
  // The page asks up to 100 times, 100 ms apart. If the last answer was an error there is no
  // length, and the 0 used instead fails the check.
  EXPECT_GT(out["shot"].value("length", 0), 54) << out["shot"].dump();
  // A BMP file starts with the letters BM. The chars are stored in the JSON array as the numbers
  // 66 and 77, the form in which the page reports bytes.
  EXPECT_EQ(out["shot"]["head"], (json{'B', 'M'}));
  EXPECT_EQ(out["shotAgain"]["ok"], json::array());
  EXPECT_EQ(answer("postOk"), "thanks");
  EXPECT_EQ(failure("postRefused"), "endpoint answered 500 Internal Server Error: intake is down");
  EXPECT_EQ(failure("postNoEndpoint"), "no feedback endpoint in this build");
  EXPECT_EQ(failure("postMissing"), "command feedback_post missing required key body");
  // Without this flag the loop would pass unnoticed if the request had never reached the server.
  bool posted = false;
  for (const auto& request : server.requests())
    if (request.target == "/webhook/mirel-feedback") {
      posted = true;
      EXPECT_EQ(request.header("x-api-key"), "intake-token");
      EXPECT_EQ(request.body, R"({"kind":"idea"})");
    }
  EXPECT_TRUE(posted);

  // AI correction, with the session's keyring.
  const std::string providers0 = raw("providers0");
  EXPECT_EQ(providers0.rfind(R"([{"id":"anthropic","name":"Anthropic","format":"anthropic","address":)", 0), 0u)
      << providers0;
  // A missing groq entry is reported as a failure of its own, because the plain false returned for
  // it is the value two of the three callers expect.
  auto key_saved = [&](const std::string& name) {
    for (const auto& view : answer(name))
      if (view["id"] == "groq") return view["keySaved"].get<bool>();
    ADD_FAILURE() << "no groq in " << name;
    return false;
  };
  EXPECT_EQ(answer("providers0").size(), 9u);
  EXPECT_FALSE(key_saved("providers0"));
  EXPECT_EQ(raw("keySet"), "null");
  EXPECT_TRUE(key_saved("providers1"));
  EXPECT_EQ(failure("keySetCapital"), "unknown provider");
  EXPECT_EQ(failure("keySetMissing"), "command ai_key_set missing required key key");
  EXPECT_EQ(raw("keyRemove"), "null");
  // Removing a key for an unknown provider succeeds, whereas setting one is refused.
  EXPECT_EQ(raw("keyRemoveUnknown"), "null");
  EXPECT_FALSE(key_saved("providers2"));
  EXPECT_EQ(raw("models1"), R"(["a","b"])");
  EXPECT_EQ(failure("modelsUnknown"), "noProvider");
  EXPECT_EQ(failure("modelsMissing"), "command ai_models missing required key address");
  const std::string tested = raw("aiTest");
  // The time differs from run to run, so the text is compared only up to it and the number's type
  // is checked separately.
  EXPECT_EQ(tested.rfind(R"({"text":"This is a short test sentence.","ms":)", 0), 0u) << tested;
  EXPECT_TRUE(json::parse(tested)["ms"].is_number_unsigned());
  EXPECT_EQ(failure("aiTestNoModel"), "noProvider");
  EXPECT_EQ(failure("aiTestMissing"), "command ai_test missing required key sample");

  // The slow model list did not hold up the at-once command.
  EXPECT_EQ(raw("slowModels"), R"(["late"])");
  // The page noted whether the slow call had ended as soon as languages answered. With the model
  // list held back for 1.5 s, true means that the quick command did not wait for it.
  EXPECT_EQ(out["answeredWhileSlow"], true);
}

}  // namespace
}  // namespace velmora::e2e
