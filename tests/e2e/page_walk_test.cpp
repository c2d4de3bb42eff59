// The main window's page in the real program, driven as a user drives it: elements found in
// the accessibility tree, clicked and typed into with XTest. What it does is checked where the
// user would see it: the settings file, the autostart entry, a dictation, the page itself.
// With VELMORA_SCREENSHOT_DIR set, a PNG picture of each wizard step and settings section, in
// both languages, is saved there (and one of each label that does not fit).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/http/tests/test_server.hpp"
#include "tests/e2e/accessibility.hpp"
#include "tests/e2e/harness.hpp"
#include "tests/e2e/overlay_page.hpp"
#include "tests/e2e/screen.hpp"

namespace velmora::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kProgram = VELMORA_BINARY_DIR "/velmora";
const std::string kUpdateProgram = VELMORA_BINARY_DIR "/tests/e2e/update_program";
const std::string kMakeModel = VELMORA_BINARY_DIR "/tests/e2e/make_test_model";

// The page's texts the tests look for, in both languages.
struct Texts {
  std::string lang;  // the LANG the program runs under
  std::string name;  // short name for test names and pictures
  std::string continue_;
  std::string skip;
  std::string finish;
  std::string downloading;               // the wizard's progress bar
  std::vector<std::string> step_titles;  // the wizard's four headings
  std::string settings;                  // the navigation's label
  std::vector<std::string> nav;          // dictation, text, ai, model, app, feedback
  std::string login;
  std::string enter_default;
  std::string hold_key;
  std::string change;
  std::string spoken;
  std::string edit_words;
  std::string words_page;
  std::string back_to_text;
  std::string view_terms;
  std::string terms_page;
  std::string add_app;
  std::string service;
  std::string in_use;
  std::string use;
  std::string download;
  std::string retry;
  std::string send_feedback;  // the tray's item
  std::string toolbar;        // the feedback editor's tool bar
  std::string undo;
  std::string no_ai_chosen;   // the bar after a dictation that had no AI to tidy it
  std::string enter_item;     // the tray's check item for Enter after dictating
  std::string tray_check;     // the tray's update item before an update is known
  std::string check_now;
  std::string up_to_date;
  std::string update_failed;  // the update block's line after a failure, up to the failure's text
};

const Texts kEnglish{
    .lang = "C.UTF-8",
    .name = "en",
    .continue_ = "Continue",
    .skip = "Skip",
    .finish = "Finish",
    .downloading = "Downloading",
    .step_titles = {"Two permissions, then you can talk", "Getting the speech model",
                    "Clean up the text with your own AI", "Hold the keys and say something"},
    .settings = "Settings",
    .nav = {"Dictation", "Text", "AI", "Speech model", "App", "Feedback"},
    .login = "Start when you log in",
    .enter_default = "Enter after dictating",
    .hold_key = "Hold to talk",
    .change = "Change",
    .spoken = "Language you speak",
    .edit_words = "Edit",
    .words_page = "Word list",
    .back_to_text = "Back to Text",
    .view_terms = "View",
    .terms_page = "Built-in terms",
    .add_app = "Add app",
    .service = "Service",
    .in_use = "In use",
    .use = "Use",
    .download = "Download",
    .retry = "Try again",
    .send_feedback = "Send feedback\u2026",
    .toolbar = "Draw on the picture",
    .undo = "Undo",
    .no_ai_chosen = "Uncorrected: no AI chosen",
    .enter_item = "Press Enter after dictating",
    .tray_check = "Check for updates",
    .check_now = "Check now",
    .up_to_date = "Velmora is up to date.",
    .update_failed = "The update did not work: ",
};
const Texts kDutch{
    .lang = "nl_NL.UTF-8",
    .name = "nl",
    .continue_ = "Doorgaan",
    .skip = "Overslaan",
    .finish = "Klaar",
    .downloading = "Bezig met downloaden",
    .step_titles = {"Twee toestemmingen, dan kun je praten", "Het spraakmodel ophalen",
                    "Tekst netjes maken met je eigen AI", "Houd de toetsen vast en zeg iets"},
    .settings = "Instellingen",
    .nav = {"Dicteren", "Tekst", "AI", "Spraakmodel", "App", "Feedback"},
    .login = "Starten als je inlogt",
    .enter_default = "Enter na het dicteren",
    .hold_key = "Vasthouden en praten",
    .change = "Wijzigen",
    .spoken = "Taal die je spreekt",
    .edit_words = "Bewerken",
    .words_page = "Woordenlijst",
    .back_to_text = "Terug naar Tekst",
    .view_terms = "Bekijken",
    .terms_page = "Standaardtermen",
    .add_app = "App toevoegen",
    .service = "Dienst",
    .in_use = "In gebruik",
    .use = "Gebruiken",
    .download = "Downloaden",
    .retry = "Opnieuw proberen",
    .send_feedback = "Feedback sturen\u2026",
    .toolbar = "Tekenen op de afbeelding",
    .undo = "Ongedaan maken",
    .no_ai_chosen = "Zonder correctie: geen AI gekozen",
    .enter_item = "Enter drukken na het dicteren",
    .tray_check = "Zoeken naar updates",
    .check_now = "Nu controleren",
    .up_to_date = "Velmora is up-to-date.",
    .update_failed = "De update lukte niet: ",
};

void PrintTo(const Texts& texts, std::ostream* out) { *out << texts.name; }
std::string lang_name(const ::testing::TestParamInfo<Texts>& info) { return info.param.name; }

// The catalogue-sized "small" model takes seconds to write: one for the whole session (its
// temporary folder), linked into each test's data folder.
const fs::path& small_model() {
  static const fs::path path = [] {
    const fs::path shared = fs::temp_directory_path() / "velmora-walk-models";
    fs::create_directories(shared);
    for (const auto& entry : fs::directory_iterator(shared))
      if (entry.path().extension() == ".bin") return entry.path();
    // Written aside and moved into place whole, so no test links a half-written file.
    test_support::TempFolder aside{"velmora-walk-model"};
    auto [rc, out] = run_shell(kMakeModel + " " + aside.path().string() + " small 'Hello from the wizard.'");
    EXPECT_EQ(rc, 0) << out;
    for (const auto& entry : fs::directory_iterator(aside.path())) {
      std::error_code ignored;
      fs::rename(entry.path(), shared / entry.path().filename(), ignored);
      return shared / entry.path().filename();
    }
    return fs::path();
  }();
  return path;
}

// Where the pictures of the page go; none when VELMORA_SCREENSHOT_DIR is not set.
std::optional<fs::path> picture_folder() {
  const char* dir = std::getenv("VELMORA_SCREENSHOT_DIR");
  if (!dir || !*dir) return std::nullopt;
  return fs::path(dir);
}

class PageWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    accessibility_init();
    ASSERT_TRUE(wait_for_no_instance());
    fs::create_directories(data_dir());
  }

  fs::path data_dir() const { return home.path() / "data" / "dev.brannock.mirel"; }
  fs::path store() const { return data_dir() / "settings.json"; }
  fs::path autostart() const { return home.path() / "config" / "autostart" / "Velmora.desktop"; }

  void write_settings(const nlohmann::json& settings) const {
    std::ofstream(store()) << nlohmann::json{{"settings", settings}}.dump();
  }
  nlohmann::json stored() const {
    auto value = nlohmann::json::parse(read_file(store()), nullptr, false);
    if (!value.is_object() || !value.contains("settings") || !value["settings"].is_object()) return nlohmann::json::object();
    return value["settings"];
  }
  void link_small_model() const {
    fs::create_directories(data_dir() / "models");
    const fs::path& model = small_model();
    ASSERT_FALSE(model.empty());
    fs::create_hard_link(model, data_dir() / "models" / model.filename());
  }
  void make_model(const std::string& id, const std::string& sentence) const {
    auto [rc, out] = run_shell(kMakeModel + " " + (data_dir() / "models").string() + " " + id + " '" + sentence + "'");
    ASSERT_EQ(rc, 0) << out;
  }

  std::map<std::string, std::string> env(const Texts& texts) const {
    // The headless session turns the accessibility bridge off; the program under test needs it.
    return {{"XDG_DATA_HOME", (home.path() / "data").string()},
            {"XDG_CONFIG_HOME", (home.path() / "config").string()},
            {"LANG", texts.lang},
            {"NO_AT_BRIDGE", "0"},
            {"VELMORA_WEBVIEW_CONSOLE", "1"}};
  }

  // Starts the program and waits until it is up: its tray on the bus and its accessible
  // application registered.
  void start(const Texts& texts, std::map<std::string, std::string> extra = {},
             std::vector<std::string> before = {}) {
    auto e = env(texts);
    for (auto& [k, v] : extra) e[k] = v;
    before.insert(before.end(), program_.begin(), program_.end());
    texts_ = texts;
    app_ = std::make_unique<Child>(before, e);
    ASSERT_TRUE(wait_until([&] { return tray_menu_up() || app_->wait(0ms).has_value(); }, 30s) && !app_->wait(0ms))
        << app_->output();
    ASSERT_TRUE(wait_until([&] { return static_cast<bool>(application_of(app_->pid())); }, 20s)) << app_->output();
  }
  void quit() {
    ASSERT_TRUE(click_tray_item(texts_.lang == kDutch.lang ? "Velmora afsluiten" : "Quit Velmora")) << tray_menu_layout();
    EXPECT_EQ(app_->wait(20s), 0) << app_->output();
    app_.reset();
  }
  // Shows the main window as a second launch does.
  void show_main_window() {
    Child second({kProgram}, env(texts_));
    EXPECT_EQ(second.wait(20s), 0) << second.output();
  }

  // The page of the window the test looks at (the main window unless it says otherwise);
  // empty while the window is hidden or its page is not drawn.
  Element page() const {
    const Element app = application_of(app_->pid());
    for (const auto& frame : app.children()) {
      if (frame.role() != "frame" || frame.name() != window_ || !frame.showing()) continue;
      auto docs = find_all(frame, [](const Element& e) { return e.role() == "document web"; });
      if (!docs.empty()) return docs.front();
    }
    return {};
  }
  Element wait_page() const {
    Element found;
    wait_until([&] { return static_cast<bool>(found = page()); }, 20s);
    return found;
  }
  Element element(const std::string& role, const std::string& name, std::chrono::milliseconds timeout = 15s) const {
    Element found;
    wait_until([&] {
      const Element p = page();
      return p && static_cast<bool>(found = find(p, role, name));
    }, timeout);
    return found;
  }
  // A switch by its label; WebKit tells it by its ARIA role, under the role of a toggle button.
  Element a_switch(const std::string& name) const {
    Element found;
    wait_until([&] {
      const Element p = page();
      if (!p) return false;
      const auto all = find_all(p, [&](const Element& e) {
        return e.name() == name && e.attribute("xml-roles") == "switch";
      });
      if (!all.empty()) found = all.front();
      return !all.empty();
    }, 15s);
    return found;
  }
  // A click on an element, scrolled into view first.
  bool tap(const Element& target) const { return bring_into_view(target) && click(target); }
  // A click on the element once it is there and enabled.
  void press(const std::string& role, const std::string& name) const {
    Element target;
    wait_until([&] {
      const Element p = page();
      return p && (target = find(p, role, name)) && target.enabled();
    }, 15s);
    ASSERT_TRUE(target && target.enabled()) << "no enabled " << role << " \"" << name << "\" in\n" << outline(page());
    ASSERT_TRUE(tap(target)) << role << " \"" << name << "\" cannot be brought into view";
  }
  // Scrolls the page until the element is wholly inside the window, as a user would before
  // clicking it; false when it cannot be.
  bool bring_into_view(const Element& target) const {
    const auto view = window_box();
    if (!view) return false;
    auto box = target.box();
    // Inside the window is not enough where a part of the page scrolls on its own and clips it.
    if (box && view->contains(*box) && target.showing()) return true;
    target.scroll_into_view();
    return wait_until([&] { return (box = target.box()) && view->contains(*box) && target.showing(); }, 3s);
  }
  // Turns the mouse wheel over the page, a notch at a time, until the element is wholly in view.
  void wheel_into_view(const Element& target) const {
    const auto view = window_box();
    ASSERT_TRUE(view && target);
    for (int notch = 0; notch < 40; ++notch) {
      const auto box = target.box();
      ASSERT_TRUE(box);
      if (view->contains(*box) && target.showing()) return;
      const int before = box->y;
      turn_wheel(view->centre_x(), view->centre_y(), box->y > view->centre_y() ? 1 : -1);
      wait_until([&] { const auto b = target.box(); return b && b->y != before; }, 2s);
    }
    FAIL() << "\"" << target.name() << "\" does not come into view";
  }
  // The window the test looks at, on the screen.
  std::optional<ScreenBox> window_box() const {
    const auto window = find_window(window_);
    if (!window) return std::nullopt;
    return ScreenBox{window->x, window->y, window->width, window->height};
  }
  Element wait_text(const std::string& role, const std::string& text) const {
    Element found;
    wait_until([&] {
      const Element p = page();
      return p && static_cast<bool>(found = find_text(p, role, text));
    }, 15s);
    return found;
  }
  // Waits for the heading, and for the window to show it: the page draws after its tree has
  // changed, so the ink in the heading's box must match its characters.
  void wait_heading(const std::string& text) const {
    const Element heading = element("heading", text, 20s);
    ASSERT_TRUE(heading) << "no heading \"" << text << "\" in\n" << outline(page());
    ASSERT_TRUE(bring_into_view(heading)) << "the heading \"" << text << "\" cannot be brought into view";
    ASSERT_TRUE(drawn(heading)) << "the heading \"" << text << "\" is not drawn";
  }
  // Waits until the window shows the element: its ink must match its characters (a button's
  // label has none of its own: its ink is there).
  static bool drawn(const Element& element) {
    return wait_until([&] {
      const auto box = element.box();
      if (!box) return false;
      const auto ink = label_ink(Picture(grown(*box, 4)), *box).ink;
      const auto characters = element.text_box();
      if (!characters) return ink.has_value();
      return ink && grown(*characters, 4).contains(*ink) && ink->width * 10 >= characters->width * 7;
    }, 20s);
  }
  // Opens a section of the settings by its navigation button.
  void open_section(const std::string& name) const {
    ASSERT_NO_FATAL_FAILURE(press("push button", name));
    ASSERT_NO_FATAL_FAILURE(wait_heading(name));
  }

  // The pointer off the window, so no button is drawn under it, then a picture of the window.
  void picture(const std::string& what) const {
    const auto folder = picture_folder();
    if (!folder) return;
    move_pointer(0, 0);
    const auto window = find_window(window_);
    ASSERT_TRUE(window && window->viewable);
    EXPECT_TRUE(settled_picture(ScreenBox{window->x, window->y, window->width, window->height})
                    .save_png(*folder / picture_name(what)));
  }
  std::string picture_name(const std::string& what) const { return texts_.name + shots_ + "-" + what + ".png"; }

  // The hotkey a field shows, from its key caps ("Ctrl+Alt+Space"), "" while none are drawn.
  std::string shown_hotkey(const std::string& row) const {
    const Element group = element("panel", row);
    if (!group) return {};
    std::string shown;
    for (const auto& cap : group.children()) {
      if (cap.role() != "section" || cap.name().empty()) continue;
      shown += (shown.empty() ? "" : "+") + cap.name();
    }
    return shown;
  }
  std::size_t count(const std::string& what) const {
    const std::string out = app_->output();
    std::size_t n = 0;
    for (auto at = out.find(what); at != std::string::npos; at = out.find(what, at + 1)) ++n;
    return n;
  }

  test_support::TempFolder home{"velmora-walk"};
  std::optional<OwnScreen> screen_;  // outlives the program on it
  std::string shots_;                // what the pictures' names add after the language
  std::unique_ptr<Child> app_;
  std::vector<std::string> program_{kProgram};  // what start() runs, with its arguments
  Texts texts_ = kEnglish;
  std::string window_ = "Velmora";
};

// The first-run wizard walked to its end by its own buttons.
class Wizard : public PageWalk, public ::testing::WithParamInterface<Texts> {};

TEST_P(Wizard, WalkedToItsEndItIsDoneAndTheNextStartShowsTheSettings) {
  const Texts& t = GetParam();
  ASSERT_NO_FATAL_FAILURE(link_small_model());
  ASSERT_FALSE(fs::exists(store()));
  ASSERT_NO_FATAL_FAILURE(start(t));
  ASSERT_TRUE(wait_page()) << app_->output();

  ASSERT_NO_FATAL_FAILURE(wait_heading(t.step_titles[0]));
  ASSERT_NO_FATAL_FAILURE(press("push button", t.continue_));
  ASSERT_NO_FATAL_FAILURE(wait_heading(t.step_titles[1]));
  // The model in place is found at once: no download.
  EXPECT_TRUE(wait_until([&] { return element("progress bar", t.downloading).value() == 100.0; }, 15s))
      << outline(page());
  ASSERT_NO_FATAL_FAILURE(press("push button", t.continue_));
  ASSERT_NO_FATAL_FAILURE(wait_heading(t.step_titles[2]));
  ASSERT_NO_FATAL_FAILURE(press("push button", t.skip));
  ASSERT_NO_FATAL_FAILURE(wait_heading(t.step_titles[3]));
  ASSERT_NO_FATAL_FAILURE(press("push button", t.finish));

  ASSERT_TRUE(wait_until([&] { return stored().value("onboarded", false); }, 15s)) << read_file(store());
  // The settings take the wizard's place in the same window.
  EXPECT_TRUE(element("landmark", t.settings)) << outline(page());
  EXPECT_TRUE(element("heading", t.nav[0])) << outline(page());
  ASSERT_NO_FATAL_FAILURE(quit());

  ASSERT_NO_FATAL_FAILURE(start(t));
  show_main_window();
  ASSERT_TRUE(wait_page()) << app_->output();
  EXPECT_TRUE(element("landmark", t.settings)) << outline(page());
  EXPECT_TRUE(element("heading", t.nav[0])) << outline(page());
  EXPECT_FALSE(find(page(), "heading", t.step_titles[0])) << outline(page());
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, Wizard, ::testing::Values(kEnglish, kDutch), lang_name);

// The settings view of a program that is past its wizard.
class SettingsPage : public PageWalk {
 protected:
  void open(nlohmann::json settings = nlohmann::json::object(), const Texts& texts = kEnglish,
            std::map<std::string, std::string> extra = {}, std::vector<std::string> before = {}) {
    settings["onboarded"] = true;
    write_settings(settings);
    ASSERT_NO_FATAL_FAILURE(start(texts, std::move(extra), std::move(before)));
    ASSERT_NO_FATAL_FAILURE(show());
  }
  void show() {
    show_main_window();
    ASSERT_TRUE(wait_page()) << app_->output();
    ASSERT_NO_FATAL_FAILURE(wait_heading(texts_.nav[0]));
  }
  // Focuses a field and types into it, as a user tabbing or clicking there would.
  void type_into(const Element& field, const std::string& text) const {
    ASSERT_TRUE(field) << outline(page());
    ASSERT_TRUE(tap(field));
    ASSERT_TRUE(wait_until([&] { return field.focused(); }, 5s)) << outline(page());
    type_text(text);
  }
  // Chooses an entry of a drop-down list from the keyboard: focus, then the entry's first letters.
  void choose(const std::string& list, const std::string& entry) const {
    const Element box = element("combo box", list);
    ASSERT_TRUE(box) << outline(page());
    ASSERT_TRUE(box.grab_focus());
    ASSERT_TRUE(wait_until([&] { return box.focused(); }, 5s)) << outline(page());
    type_text(entry);
  }
  // "Change" on the hold-to-talk field; back once the field records.
  void start_capture() const {
    const Element group = element("panel", kEnglish.hold_key);
    ASSERT_TRUE(group) << outline(page());
    const Element change = find(group, "push button", kEnglish.change);
    ASSERT_TRUE(change) << outline(page());
    ASSERT_TRUE(tap(change));
    ASSERT_TRUE(wait_until([&] { return find(group, "push button", "Cancel") && group.text().find("Press the new keys") != std::string::npos; }, 10s))
        << outline(page());
    // The field records keys once the program has let go of its hotkeys.
    ASSERT_TRUE(wait_until([] { return key_combination_free({"Control_L", "Alt_L"}, "space"); }, 10s))
        << "the hotkeys were not paused";
  }
  std::string chosen(const std::string& list) const {
    const Element box = element("combo box", list);
    for (const auto& menu : box.children())
      for (const auto& item : menu.children())
        if (item.selected()) return item.name();
    return {};
  }
};

TEST_F(SettingsPage, StartAtLoginAddsAndRemovesTheAutostartEntry) {
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(open_section("App"));
  ASSERT_FALSE(fs::exists(autostart()));
  for (const bool on : {true, false}) {
    const Element login = a_switch(kEnglish.login);
    ASSERT_TRUE(login) << outline(page());
    ASSERT_EQ(login.checked(), !on);
    ASSERT_TRUE(tap(login));
    ASSERT_TRUE(wait_until([&] { return stored().value("launchAtLogin", !on) == on; }, 10s)) << read_file(store());
    EXPECT_TRUE(wait_until([&] { return fs::exists(autostart()) == on; }, 10s));
    EXPECT_TRUE(wait_until([&] { return a_switch(kEnglish.login).checked() == on; }, 10s)) << outline(page());
  }
}

TEST_F(SettingsPage, ACustomWordIsSavedAndListed) {
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(open_section("Text"));
  ASSERT_NO_FATAL_FAILURE(press("push button", "Edit"));
  ASSERT_NO_FATAL_FAILURE(wait_heading("Word list"));
  ASSERT_NO_FATAL_FAILURE(type_into(element("entry", "Add a word"), "Brumo\n"));
  ASSERT_TRUE(wait_until([&] { return stored().value("words", nlohmann::json()) == nlohmann::json{"Brumo"}; }, 10s))
      << read_file(store());
  EXPECT_TRUE(element("push button", "Remove Brumo")) << outline(page());
  ASSERT_NO_FATAL_FAILURE(press("push button", "Back to Text"));
  EXPECT_TRUE(wait_text("section", "1 word")) << outline(page());
}

TEST_F(SettingsPage, TheSpokenLanguageIsSavedAndShown) {
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_EQ(chosen(kEnglish.spoken), "Detect automatically");
  ASSERT_NO_FATAL_FAILURE(choose(kEnglish.spoken, "Dutch"));
  ASSERT_TRUE(wait_until([&] { return stored().value("language", "") == "nl"; }, 10s)) << read_file(store());
  EXPECT_TRUE(wait_until([&] { return chosen(kEnglish.spoken) == "Dutch"; }, 10s)) << outline(page());
}

TEST_F(SettingsPage, TheAiServiceIsSavedAndAskedForItsModels) {
  http::testing::TestServer service;
  service.always(http::testing::Reply::json(R"({"object":"list","data":[{"id":"test-model","object":"model"}]})"));
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(open_section("AI"));
  ASSERT_NO_FATAL_FAILURE(choose(kEnglish.service, "Custom"));
  ASSERT_TRUE(wait_until([&] { return stored().value("provider", "") == "custom"; }, 10s)) << read_file(store());
  // The custom service asks for its address, and the models come from there.
  ASSERT_NO_FATAL_FAILURE(type_into(element("entry", "Address"), service.base() + "/v1\n"));
  ASSERT_TRUE(wait_until([&] { return stored().value("aiAddress", "") == service.base() + "/v1"; }, 10s))
      << read_file(store());
  EXPECT_TRUE(wait_until([&] {
    for (const auto& request : service.requests())
      if (request.method == "GET" && request.target == "/v1/models") return true;
    return false;
  }, 10s));
  EXPECT_TRUE(element("combo box", "Model")) << outline(page());
}

TEST_F(SettingsPage, ANewHoldHotkeyStartsADictationAndTheOldOneNoLonger) {
  ASSERT_NO_FATAL_FAILURE(make_model("base", "Hello from the new hotkey."));
  ASSERT_NO_FATAL_FAILURE(open({{"model", "base"}, {"language", "en"}, {"correct", false}}));
  ASSERT_EQ(shown_hotkey(kEnglish.hold_key), "Ctrl+Alt+Space");
  ASSERT_NO_FATAL_FAILURE(start_capture());
  press_keys({"Control_L", "Alt_L", "h"}, 100ms);
  ASSERT_TRUE(wait_until([&] { return stored().value("hotkey", "") == "Ctrl+Alt+KeyH"; }, 10s)) << read_file(store());
  EXPECT_TRUE(wait_until([&] { return shown_hotkey(kEnglish.hold_key) == "Ctrl+Alt+H"; }, 10s)) << outline(page());

  Child target({VELMORA_BINARY_DIR "/tests/e2e/text_target"}, {});
  ASSERT_TRUE(wait_until([&] { return target.output().find("READY") != std::string::npos; }, 10s));
  const std::size_t downs = count("hotkey Hold down");
  press_keys({"Control_L", "Alt_L", "space"}, 1500ms);
  press_keys({"Control_L", "Alt_L", "h"}, 1500ms);
  EXPECT_TRUE(wait_until([&] { return target.output().find("TEXT Hello from the new hotkey.\n") != std::string::npos; }, 60s))
      << "target:\n" << target.output() << "\nprogram:\n" << app_->output();
  // Only the new combination was heard: the X server hands on key presses in order.
  EXPECT_EQ(count("hotkey Hold down"), downs + 1) << app_->output();
}

// A save the data folder refuses: the settings view says why under its heading, and the
// control shows the stored value again.
struct ReadOnlyFolder {
  const char* name;
  bool before_start;
};

void PrintTo(const ReadOnlyFolder& r, std::ostream* out) { *out << r.name; }

class FailedSave : public SettingsPage, public ::testing::WithParamInterface<ReadOnlyFolder> {};

TEST_P(FailedSave, ShowsTheStoresErrorUnderTheHeadingAndTheSwitchStaysOff) {
  // Root writes into a read-only folder; the program runs without that power.
  const std::vector<std::string> as_user{"/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search", "--"};
  const auto read_only = [&] { fs::permissions(data_dir(), fs::perms::owner_read | fs::perms::owner_exec); };
  if (GetParam().before_start) {
    write_settings({{"onboarded", true}});
    read_only();
    ASSERT_NO_FATAL_FAILURE(start(kEnglish, {}, as_user));
    ASSERT_NO_FATAL_FAILURE(show());
  } else {
    ASSERT_NO_FATAL_FAILURE(open({}, kEnglish, {}, as_user));
    read_only();
  }
  const std::string before = read_file(store());
  ASSERT_NO_FATAL_FAILURE(open_section("Text"));
  const Element enter = a_switch(kEnglish.enter_default);
  ASSERT_TRUE(enter) << outline(page());
  ASSERT_FALSE(enter.checked());
  ASSERT_TRUE(tap(enter));

  Element error;
  ASSERT_TRUE(wait_until([&] {
    const auto found = find_all(page(), [](const Element& e) { return e.showing() && e.text().rfind("settings: ", 0) == 0; });
    if (!found.empty()) error = found.front();
    return !found.empty();
  }, 10s)) << outline(page());
  const Element heading = element("heading", "Text");
  ASSERT_TRUE(heading);
  const auto heading_box = heading.box();
  const auto error_box = error.box();
  ASSERT_TRUE(heading_box && error_box);
  EXPECT_GE(error_box->y, heading_box->y + heading_box->height) << describe(*error_box) << " " << describe(*heading_box);
  EXPECT_LE(error_box->y, heading_box->y + heading_box->height + 24) << describe(*error_box) << " " << describe(*heading_box);
  EXPECT_FALSE(a_switch(kEnglish.enter_default).checked());
  EXPECT_EQ(read_file(store()), before);
}

INSTANTIATE_TEST_SUITE_P(DataFolderReadOnly, FailedSave,
                         ::testing::Values(ReadOnlyFolder{"AfterStart", false}, ReadOnlyFolder{"BeforeStart", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A check for updates that fails says so in the settings' update block, with the failure's
// text as the log has it: asked for with "Check now", or from the tray, which brings the
// settings forward at that block since its menu has no room for it.
struct FailingFeed {
  const char* name;
  bool refused;  // nobody listens at the feed's address; else the feed answers 500
  bool from_tray;
  Texts texts;
};
void PrintTo(const FailingFeed& f, std::ostream* out) { *out << f.name; }

class FailedUpdateCheck : public SettingsPage, public ::testing::WithParamInterface<FailingFeed> {};

TEST_P(FailedUpdateCheck, TheSettingsSayTheCheckFailedAndWhy) {
  const FailingFeed& c = GetParam();
  const Texts& t = c.texts;
  http::testing::TestServer feed;
  feed.always(http::testing::Reply{.status = 500});
  program_ = {kUpdateProgram, (c.refused ? std::string("http://127.0.0.1:1") : feed.base()) + "/latest-{{target}}.json"};
  ASSERT_NO_FATAL_FAILURE(open({}, t));
  ASSERT_NO_FATAL_FAILURE(open_section(t.nav[4]));
  const auto status = [&] {
    const auto lines = find_all(page(), [&](const Element& e) { return e.role() == "status bar" && e.showing(); });
    return lines.empty() ? std::string() : lines.front().text();
  };
  // Nothing checked yet.
  ASSERT_TRUE(wait_until([&] { return status() == t.up_to_date; }, 10s)) << outline(page());
  if (c.from_tray) {
    ASSERT_NO_FATAL_FAILURE(open_section(t.nav[0]));
    ASSERT_TRUE(click_tray_item(t.tray_check)) << tray_menu_layout();
    ASSERT_NO_FATAL_FAILURE(wait_heading(t.nav[4]));
  } else {
    ASSERT_NO_FATAL_FAILURE(press("push button", t.check_now));
  }
  const std::string logged = "[mirel_lib::updater][INFO] update check: ";
  ASSERT_TRUE(wait_until([&] { return app_->output().find(logged) != std::string::npos; }, 30s)) << app_->output();
  const std::string out = app_->output();
  const auto at = out.find(logged) + logged.size();
  const std::string failure = out.substr(at, out.find('\n', at) - at);
  EXPECT_TRUE(wait_until([&] { return status() == t.update_failed + failure; }, 10s))
      << "the update block reads \"" << status() << "\" after \"" << failure << "\"\n" << outline(page());
  // The check can be made again.
  EXPECT_TRUE(element("push button", t.check_now).enabled()) << outline(page());
  if (!c.refused) {
    EXPECT_FALSE(feed.requests().empty());
  }
  picture(std::string("update-failed-") + c.name);
}

INSTANTIATE_TEST_SUITE_P(
    FeedOn127001, FailedUpdateCheck,
    ::testing::Values(FailingFeed{"RefusedCheckNow", true, false, kEnglish},
                      FailingFeed{"ServerErrorCheckNow", false, false, kDutch},
                      FailingFeed{"RefusedFromTheTray", true, true, kDutch},
                      FailingFeed{"ServerErrorFromTheTray", false, true, kEnglish}),
    [](const auto& info) { return std::string(info.param.name); });

// "Change" on the hold-to-talk field, then keys: whatever comes of it, the dictation hotkeys
// work afterwards and the field shows the one that is registered.
struct Capture {
  const char* name;
  std::vector<std::string> keys;       // pressed while the field records
  bool refused;                        // the field says the combination cannot be used; Escape follows
  std::string registered;              // the hold-to-talk hotkey afterwards
  std::vector<std::string> registered_keys;
  std::string shown;                   // its key caps
};
void PrintTo(const Capture& c, std::ostream* out) { *out << c.name; }

const std::vector<std::string> kOldKeys{"Control_L", "Alt_L", "space"};
const std::vector<std::string> kHandsFreeKeys{"Control_L", "Alt_L", "Shift_L", "F9"};

class HotkeyCapture : public SettingsPage, public ::testing::WithParamInterface<Capture> {};

TEST_P(HotkeyCapture, TheHotkeysWorkAfterwardsAndTheFieldShowsTheRegisteredOne) {
  const Capture& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(open({{"toggleKey", "Ctrl+Alt+Shift+F9"}}));
  ASSERT_NO_FATAL_FAILURE(start_capture());
  press_keys(c.keys, 100ms);
  if (c.refused) {
    EXPECT_TRUE(wait_text("notification", "This combination cannot be used. Pick another one.")) << outline(page());
    press_keys({"Escape"}, 100ms);
  }
  EXPECT_TRUE(wait_until([&] { return shown_hotkey(kEnglish.hold_key) == c.shown; }, 5s)) << outline(page());
  EXPECT_TRUE(wait_until([&] { return stored().value("hotkey", "Ctrl+Alt+Space") == c.registered; }, 5s))
      << read_file(store());

  const std::size_t holds = count("hotkey Hold down");
  press_keys(c.registered_keys, 200ms);
  EXPECT_TRUE(wait_until([&] { return count("hotkey Hold down") == holds + 1; }, 10s)) << app_->output();
  const std::size_t toggles = count("hotkey Toggle down");
  press_keys(kHandsFreeKeys, 200ms);
  EXPECT_TRUE(wait_until([&] { return count("hotkey Toggle down") == toggles + 1; }, 10s)) << app_->output();
}

INSTANTIATE_TEST_SUITE_P(
    HoldToTalk, HotkeyCapture,
    ::testing::Values(Capture{"ANewCombination", {"Control_L", "Alt_L", "h"}, false, "Ctrl+Alt+KeyH",
                              {"Control_L", "Alt_L", "h"}, "Ctrl+Alt+H"},
                      Capture{"TheCombinationItHas", kOldKeys, false, "Ctrl+Alt+Space", kOldKeys, "Ctrl+Alt+Space"},
                      Capture{"TheHandsFreeCombination", kHandsFreeKeys, true, "Ctrl+Alt+Space", kOldKeys,
                              "Ctrl+Alt+Space"},
                      Capture{"Escape", {"Escape"}, false, "Ctrl+Alt+Space", kOldKeys, "Ctrl+Alt+Space"}),
    [](const auto& info) { return std::string(info.param.name); });

// The screens of the laptops most users have.
struct ScreenSize {
  int width = 0, height = 0;
};
std::string size_name(const ScreenSize& s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }
void PrintTo(const ScreenSize& s, std::ostream* out) { *out << size_name(s); }

// Every button and link of the wizard, of each settings section, of the feedback window, and
// the bar's texts, in both languages and on a screen of each size, show their labels on one
// line inside their own boxes, in view and clear of the page's scroll bar.
class Labels : public SettingsPage, public ::testing::WithParamInterface<std::tuple<Texts, ScreenSize>> {
 protected:
  void SetUp() override {
    const ScreenSize& size = std::get<1>(GetParam());
    screen_.emplace(size.width, size.height);
    ASSERT_TRUE(screen_->up()) << "no screen of " << size_name(size) << "\n" << screen_->output();
    shots_ = "-" + size_name(size);
    SettingsPage::SetUp();
  }
  static const Texts& language() { return std::get<0>(GetParam()); }

  // Checks every button and link on the page (or below `within`), scrolling those below the
  // fold into view, then takes a picture of where the view ended up.
  void expect_labels_fit(const std::string& where, const Element& within = Element()) {
    const Element p = within ? within : page();
    ASSERT_TRUE(p);
    move_pointer(0, 0);  // no button is drawn as under the pointer
    const auto window = window_box();
    ASSERT_TRUE(window);
    const ScreenBox view = *window;
    // Switches draw no label, nor do the buttons named for a colour they show.
    const auto labels = find_all(p, [&](const Element& e) {
      const std::string role = e.role();
      return (role == "push button" || role == "toggle button" || role == "link") && !e.name().empty() &&
             e.attribute("xml-roles") != "switch" && (!within || !e.text().empty());
    });
    // A label without a border or background of its own has no edge to keep inside.
    const auto fits = [](const LabelInk& ink) { return ink.lines == 1 && (ink.inside || !ink.framed); };
    std::vector<bool> done(labels.size(), false);
    bool scrolled = false;
    for (std::size_t next = 0; next < labels.size(); ++next) {
      if (done[next]) continue;
      const auto box = labels[next].box();
      if (!box || !view.contains(*box) || !labels[next].showing()) {
        scrolled = true;
        if (!bring_into_view(labels[next])) {
          ADD_FAILURE() << where << ": \"" << labels[next].name() << "\" cannot be brought into view";
          done[next] = true;
          continue;
        }
      }
      // One picture serves every label now wholly in view.
      const Picture shot = settled_picture(view);
      for (std::size_t i = next; i < labels.size(); ++i) {
        const auto at = labels[i].box();
        if (done[i] || !at || !view.contains(*at) || !labels[i].showing()) continue;
        done[i] = true;
        LabelInk ink = label_ink(shot, *at);
        Picture close(grown(*at, 4));
        // A page that has just scrolled may draw late: one that does not fit is looked at again.
        const bool fitting = fits(ink) || wait_until([&] {
          close = settled_picture(grown(*at, 4));
          ink = label_ink(close, *at);
          return fits(ink);
        }, 1s);
        EXPECT_TRUE(fitting) << where << ": [" << labels[i].role() << "] \"" << labels[i].name() << "\" at "
                             << describe(*at) << " takes " << ink.lines << " lines"
                             << (ink.framed && !ink.inside ? " and runs to the edge of its box" : "");
        if (!fitting && picture_folder()) close.save_png(*picture_folder() / picture_name(where + "-" + labels[i].name()));
      }
    }
    if (scrolled) picture(where + "-scrolled");
  }
  // The model in use has no button but the label "In use" in the accent colour, a text the
  // accessibility tree leaves out: its lines are counted on the screen, in the column the
  // other cards' buttons stand in, leaving out the rows of the card's accent border.
  void expect_in_use_on_one_line() const {
    const Element p = page();
    std::vector<Element> buttons = find_all(p, [&](const Element& e) {
      return e.role() == "push button" && (e.name() == texts_.use || e.name() == texts_.download);
    });
    ASSERT_FALSE(buttons.empty()) << outline(p);
    int left = INT32_MAX, right = INT32_MIN, top = INT32_MAX, bottom = INT32_MIN;
    for (const auto& b : buttons) {
      ASSERT_TRUE(bring_into_view(b));
      const auto box = b.box();
      ASSERT_TRUE(box);
      left = std::min(left, box->x), right = std::max(right, box->x + box->width);
    }
    const auto window = window_box();
    ASSERT_TRUE(window);
    top = window->y, bottom = window->y + window->height;
    const ScreenBox column{left, top, right - left, bottom - top};
    const Picture shot = settled_picture(column);
    constexpr unsigned long kAccent = 0x0f766e;
    const auto accent = [&](int x, int y) {
      const unsigned long c = shot.at(x, y);
      int d = 0;
      for (int shift : {16, 8, 0}) d += std::abs(int((c >> shift) & 0xff) - int((kAccent >> shift) & 0xff));
      return d < 40;  // the buttons' dark green text (#134e4a) is not the accent
    };
    int lines = 0;
    bool in_band = false;
    for (int y = column.y; y < column.y + column.height; ++y) {
      int n = 0;
      for (int x = column.x; x < column.x + column.width; ++x) n += accent(x, y);
      const bool ink = n > 0 && n * 10 < column.width * 6;  // a border row runs across
      if (ink && !in_band) ++lines;
      in_band = ink;
    }
    EXPECT_EQ(lines, 1) << "\"" << texts_.in_use << "\" takes " << lines << " lines in " << describe(column);
    if (lines != 1 && picture_folder()) shot.save_png(*picture_folder() / picture_name("settings-model-in-use"));
  }
  // The wizard's first step, its picture and its labels, and on to the second.
  void walk_wizard_steps(const Texts& t) {
    ASSERT_NO_FATAL_FAILURE(wait_heading(t.step_titles[0]));
    picture("wizard-1-permissions");
    expect_labels_fit("wizard-1-permissions");
    ASSERT_NO_FATAL_FAILURE(press("push button", t.continue_));
    ASSERT_NO_FATAL_FAILURE(wait_heading(t.step_titles[1]));
  }
  // Where the overlay scroll bar of a scrolling part of the page is drawn once the pointer is
  // over it: the left edge of its thumb, found by moving the pointer along the row `y` from
  // `from` to `to` until a thumb grows there. None when none does.
  std::optional<int> scroll_bar_left(int y, int from, int to) const {
    const auto view = window_box();
    if (!view || to <= from) return std::nullopt;
    const ScreenBox strip{from - 16, view->y, view->x + view->width - (from - 16), view->height};
    move_pointer(0, 0);
    const Picture still = settled_picture(strip);
    const auto differs = [](unsigned long a, unsigned long b) {
      int d = 0;
      for (int shift : {16, 8, 0}) d += std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff));
      return d > 30;
    };
    for (int x = from; x < to; x += 3) {
      move_pointer(x, y);
      const Picture hovered = settled_picture(strip, 1s);
      // A thumb: a few neighbouring columns changed over 40 rows or more, its least length.
      int run_left = -1;
      for (int cx = strip.x; cx <= strip.x + strip.width; ++cx) {
        int longest = 0;
        for (int cy = strip.y, run = 0; cx < strip.x + strip.width && cy < strip.y + strip.height; ++cy) {
          run = differs(still.at(cx, cy), hovered.at(cx, cy)) ? run + 1 : 0;
          longest = std::max(longest, run);
        }
        if (longest >= 40) {
          if (run_left < 0) run_left = cx;
          continue;
        }
        if (run_left >= 0 && cx - run_left >= 4 && cx - run_left <= 16) {
          move_pointer(0, 0);
          return run_left;
        }
        run_left = -1;
      }
    }
    move_pointer(0, 0);
    return std::nullopt;
  }
  // The part of the page under `heading` that scrolls, with its controls and texts: the scroll
  // bar that shows over it when the pointer comes near covers none of them.
  void expect_clear_of_scroll_bar(const std::string& where, const std::string& heading) {
    const Element p = page();
    ASSERT_TRUE(p);
    Element main;
    for (const auto& landmark : find_all(p, [](const Element& e) { return e.role() == "landmark"; }))
      if (find(landmark, "heading", heading)) main = landmark;
    ASSERT_TRUE(main) << outline(p);
    const Element footer = find(main, "footer", "");
    const auto footer_box = footer ? footer.box() : std::nullopt;
    const auto parts = find_all(main, [&](const Element& e) {
      const std::string role = e.role();
      if (role != "push button" && role != "entry" && role != "password text" && role != "combo box" &&
          role != "paragraph")
        return false;
      const auto box = e.box();
      return box && !(footer_box && footer_box->contains(*box));
    });
    ASSERT_FALSE(parts.empty()) << outline(main);
    int right = INT32_MIN;
    std::optional<int> row;
    bool scrolls = false;
    for (const auto& part : parts) {
      const auto box = part.box();
      right = std::max(right, box->x + box->width);
      if (!part.showing()) scrolls = true;
      // A line of text to move the pointer along: nothing there changes under it.
      if (!row && part.role() == "paragraph" && part.showing()) row = box->centre_y();
    }
    ASSERT_TRUE(scrolls) << where << ": the page does not scroll here\n" << outline(main);
    ASSERT_TRUE(row) << outline(main);
    const auto view = window_box();
    ASSERT_TRUE(view);
    const auto bar = scroll_bar_left(*row, right - 16, view->x + view->width - 1);
    ASSERT_TRUE(bar) << where << ": no scroll bar shows near the right of the page";
    for (const auto& part : parts) {
      const auto box = part.box();
      EXPECT_LE(box->x + box->width, *bar) << where << ": the scroll bar from x " << *bar << " covers ["
                                           << part.role() << "] \"" << part.name() << "\" at " << describe(*box);
    }
  }
};

TEST_P(Labels, TheWizardsButtonsFitOnOneLine) {
  const Texts& t = language();
  ASSERT_NO_FATAL_FAILURE(link_small_model());
  ASSERT_NO_FATAL_FAILURE(start(t));
  ASSERT_TRUE(wait_page()) << app_->output();
  ASSERT_NO_FATAL_FAILURE(walk_wizard_steps(t));
  ASSERT_TRUE(wait_until([&] { return element("progress bar", t.downloading).value() == 100.0; }, 15s)) << outline(page());
  picture("wizard-2-model");
  expect_labels_fit("wizard-2-model");
  ASSERT_NO_FATAL_FAILURE(press("push button", t.continue_));
  ASSERT_NO_FATAL_FAILURE(wait_heading(t.step_titles[2]));
  picture("wizard-3-ai");
  expect_labels_fit("wizard-3-ai");
  // A service that asks for a key: the panel grows its key, model and privacy blocks.
  ASSERT_NO_FATAL_FAILURE(choose(t.service, "OpenAI"));
  ASSERT_TRUE(wait_until([&] { return stored().value("provider", "") == "openai"; }, 10s)) << read_file(store());
  ASSERT_TRUE(element("push button", t.continue_)) << outline(page());
  picture("wizard-3-ai-service");
  expect_clear_of_scroll_bar("wizard-3-ai-service", t.step_titles[2]);
  expect_labels_fit("wizard-3-ai-service");
  ASSERT_NO_FATAL_FAILURE(press("push button", t.continue_));
  ASSERT_NO_FATAL_FAILURE(wait_heading(t.step_titles[3]));
  picture("wizard-4-try");
  expect_labels_fit("wizard-4-try");
}

TEST_P(Labels, TheWizardsRetryFitsOnOneLine) {
  const Texts& t = language();
  // No model, and a download that fails at once: no network in tests.
  fs::create_directories(home.path() / "bin");
  const fs::path curl = home.path() / "bin" / "curl";
  std::ofstream(curl) << "#!/bin/sh\necho 'curl: (7) Failed to connect to the model server' >&2\nexit 7\n";
  fs::permissions(curl, fs::perms::owner_all);
  ASSERT_NO_FATAL_FAILURE(start(t, {{"PATH", (home.path() / "bin").string() + ":" + std::getenv("PATH")}}));
  ASSERT_TRUE(wait_page()) << app_->output();
  ASSERT_NO_FATAL_FAILURE(walk_wizard_steps(t));
  ASSERT_TRUE(element("push button", t.retry)) << outline(page());
  picture("wizard-2-download-failed");
  expect_labels_fit("wizard-2-download-failed");
}

TEST_P(Labels, EverySettingsSectionsButtonsFitOnOneLine) {
  const Texts& t = language();
  ASSERT_NO_FATAL_FAILURE(make_model("base", "Hello."));
  ASSERT_NO_FATAL_FAILURE(open({{"words", {"Brumo"}},
                                {"recentApps", {{{"id", "text_target"}, {"name", "text_target"}}}},
                                {"provider", "custom"},
                                {"aiModel", "test-model"},
                                {"aiAddress", "http://127.0.0.1:1/v1"}},
                               t));
  const std::vector<std::string> sections{"dictation", "text", "ai", "model", "app", "feedback"};
  for (std::size_t i = 0; i < sections.size(); ++i) {
    ASSERT_NO_FATAL_FAILURE(open_section(t.nav[i]));
    picture("settings-" + sections[i]);
    expect_labels_fit("settings-" + sections[i]);
    if (sections[i] == "model") expect_in_use_on_one_line();
    if (sections[i] != "text") continue;
    // The text section's panel and its two pages. From the top of the section the user turns
    // the wheel until "Add app" is in view and clicks it: the panel opens where they look.
    ASSERT_NO_FATAL_FAILURE(wait_heading(t.nav[i]));
    ASSERT_NO_FATAL_FAILURE(wheel_into_view(element("push button", t.add_app)));
    ASSERT_TRUE(click(element("push button", t.add_app)));
    const auto view = window_box();
    ASSERT_TRUE(view);
    Element candidate;
    EXPECT_TRUE(wait_until([&] {
      candidate = element("push button", "text_target");
      const auto box = candidate.box();
      return box && view->contains(*box);
    }, 5s)) << "the added panel's app is out of view: "
            << (candidate.box() ? describe(*candidate.box()) : std::string("none")) << " in " << describe(*view);
    picture("settings-text-add-app");
    expect_labels_fit("settings-text-add-app");
    ASSERT_NO_FATAL_FAILURE(press("push button", t.edit_words));
    ASSERT_NO_FATAL_FAILURE(wait_heading(t.words_page));
    picture("settings-words");
    expect_labels_fit("settings-words");
    ASSERT_NO_FATAL_FAILURE(press("push button", t.back_to_text));
    ASSERT_NO_FATAL_FAILURE(press("push button", t.view_terms));
    ASSERT_NO_FATAL_FAILURE(wait_heading(t.terms_page));
    picture("settings-terms");
    expect_labels_fit("settings-terms");
  }
}

TEST_P(Labels, TheFeedbackWindowsToolsFitInOneRow) {
  const Texts& t = language();
  write_settings({{"onboarded", true}});
  ASSERT_NO_FATAL_FAILURE(start(t));
  ASSERT_TRUE(click_tray_item(t.send_feedback)) << tray_menu_layout();
  window_ = "Velmora \u2013 feedback";
  const Element toolbar = element("tool bar", t.toolbar, 30s);
  ASSERT_TRUE(toolbar) << outline(page());
  const auto tools = toolbar.children();
  ASSERT_GE(tools.size(), 11u) << outline(toolbar);
  ASSERT_TRUE(find(toolbar, "push button", t.undo)) << outline(toolbar);
  // The page prepares the screenshot for a while before the window draws the editor.
  ASSERT_TRUE(drawn(tools.front())) << "the tools are not drawn";
  const auto view = window_box();
  ASSERT_TRUE(view);
  const auto row = tools.front().box();
  ASSERT_TRUE(row);
  for (const auto& tool : tools) {
    const auto box = tool.box();
    ASSERT_TRUE(box) << tool.name();
    EXPECT_TRUE(view->contains(*box)) << "\"" << tool.name() << "\" at " << describe(*box) << " out of " << describe(*view);
    EXPECT_EQ(box->centre_y(), row->centre_y()) << "\"" << tool.name() << "\" at " << describe(*box)
                                                << " is not in the row at " << describe(*row);
  }
  picture("feedback");
  expect_labels_fit("feedback", toolbar);
}

// After a dictation the bar says the text is in and why it was not tidied, on one line.
TEST_P(Labels, TheBarsTextFitsOnOneLine) {
  const Texts& t = language();
  // Correction is on but no AI is chosen; the words are not clean enough to go in as they are.
  ASSERT_NO_FATAL_FAILURE(make_model("base", "hello from the bar"));
  write_settings({{"onboarded", true}, {"model", "base"}, {"language", "en"}, {"correct", true}, {"provider", ""}});
  Child target({VELMORA_BINARY_DIR "/tests/e2e/text_target"}, {});
  ASSERT_TRUE(wait_until([&] { return target.output().find("READY") != std::string::npos; }, 10s));
  ASSERT_NO_FATAL_FAILURE(start(t));
  ASSERT_NO_FATAL_FAILURE(wait_for_overlay_page(*app_, t.enter_item));
  hold_while_speaking(*app_);
  ASSERT_TRUE(wait_until([&] { return target.output().find("TEXT ") != std::string::npos; }, 60s))
      << "target:\n" << target.output() << "\nprogram:\n" << app_->output();
  window_ = "Velmora overlay";
  // The element that draws the text itself, the innermost one that holds it; its lines are
  // counted on the screen, where the bar shows it for a second and a half.
  Element message;
  std::optional<ScreenBox> box;
  ASSERT_TRUE(wait_until([&] {
    const auto found = find_all(page(), [&](const Element& e) { return e.text() == t.no_ai_chosen; });
    if (!found.empty()) message = found.back();
    return !found.empty() && (box = message.box());
  }, 5s)) << outline(page());
  const auto bar = window_box();
  ASSERT_TRUE(bar);
  const Picture shot(grown(*box, 4));
  EXPECT_TRUE(bar->contains(*box)) << describe(*box) << " out of the bar at " << describe(*bar);
  const LabelInk ink = label_ink(shot, *box);
  EXPECT_EQ(ink.lines, 1) << "\"" << t.no_ai_chosen << "\" at " << describe(*box);
  if (ink.lines != 1 && picture_folder()) shot.save_png(*picture_folder() / picture_name("bar-no-ai-text"));
  picture("bar-inserted-no-ai");
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, Labels,
                         ::testing::Combine(::testing::Values(kEnglish, kDutch),
                                            ::testing::Values(ScreenSize{1366, 768}, ScreenSize{1280, 800})),
                         [](const auto& info) {
                           return std::get<0>(info.param).name + "_" + size_name(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace velmora::e2e
