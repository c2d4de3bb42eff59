/*
 * Builds the tray menu in Dutch or English, keeps its labels and check marks in step with the
 * settings and the update state, and carries out the choices. build_tray_menu makes the Tray
 * record; refresh_tray_menu and set_update_item later change its items in place, and on_tray_menu
 * acts on the id of the chosen item. The record remembers the text table in use and the last
 * update state, so that a language change can redraw the update item and a state change finds the
 * current language. The table must be set before set_update_item runs.
 */
#include "apps/desktop/tray/tray.hpp"

#include <cstdlib>
#include <thread>

#include "apps/desktop/dictation/dictation.hpp"
#include "apps/desktop/feedback/feedback_window.hpp"
#include "apps/desktop/insert/insert.hpp"
#include "apps/desktop/lib/apply.hpp"
#include "apps/desktop/lib/windows.hpp"
#include "apps/desktop/updater/update_flow.hpp"
#include "core/unicode/unicode.hpp"
#include "shell/app.hpp"
#include "shell/devices/ui_language.hpp"

namespace velmora::tray {

// Indexed by Label below, so the texts must stay in that order. update_item_look puts the version
// in place of "{v}".
const TrayTexts TRAY_TEXTS_EN = {
    "Copy last dictation",
    "Paste last dictation",
    "Press Enter after dictating",
    "Correct the text",
    "Settings\u2026",
    "Send feedback\u2026",
    "Check for updates",
    "Install update {v} and restart",
    "Downloading update\u2026",
    "Quit Velmora",
};

// Must match the English table entry for entry, including "{v}", since the same index is used for
// both.
const TrayTexts TRAY_TEXTS_NL = {
    "Laatste dictaat kopi\u00EBren",
    "Laatste dictaat plakken",
    "Enter drukken na het dicteren",
    "Tekst corrigeren",
    "Instellingen\u2026",
    "Feedback sturen\u2026",
    "Zoeken naar updates",
    "Update {v} installeren en herstarten",
    "Update downloaden\u2026",
    "Velmora afsluiten",
};

namespace {
// Positions in a TrayTexts table. A new text needs a place here, an entry at the same position in
// both tables and a larger array size in the header.
enum Label : std::size_t { copy, paste, enter, correct, settings_item, feedback, check, install, downloading, quit };

// id and label index of the eight items, in menu order.
constexpr std::pair<const char*, std::size_t> kRelabelled[] = {
    {"copy", copy}, {"paste", paste}, {"enter", enter}, {"correct", correct},
    {"settings", settings_item}, {"feedback", feedback}, {"quit", quit},
};

// Copies the stretch before each match, then the replacement, and goes on behind the match.
// "Install update {v} and restart" with "1.2.0" is put together from "Install update ", "1.2.0"
// and " and restart". Inserted text is not searched again. `what` must not be empty, because pos
// would then stand still and the loop would not end.
std::string replace_all(std::string_view text, std::string_view what, std::string_view with) {
  std::string out;
  for (std::size_t pos = 0;;) {
    const auto found = text.find(what, pos);
    out.append(text.substr(pos, found == std::string_view::npos ? std::string_view::npos : found - pos));
    if (found == std::string_view::npos) return out;
    out.append(with);
    pos = found + what.size();
  }
}
}  // namespace

LanguageSources desktop_language_sources() {
  LanguageSources sources;
  // getenv returns null for an unset variable, and lang then stays without a value; a variable set
  // to nothing gives an empty string.
  if (const char* lang = std::getenv("LANG")) sources.lang = lang;
  sources.ui_language_dutch = devices::ui_language_is_dutch();
  return sources;
}

// An exact setting decides at once; any other value falls through to LANG and then to the desktop.
// A LANG in another language does not settle it: "en_GB.UTF-8" on a Dutch desktop still gives
// Dutch. The result refers to a global table, so its address may be kept.
const TrayTexts& tray_texts(std::string_view ui_language, const LanguageSources& sources) {
  if (ui_language == "nl") return TRAY_TEXTS_NL;
  if (ui_language == "en") return TRAY_TEXTS_EN;
  // A LANG that is not valid text counts as empty.
  std::string lang = sources.lang.value_or("");
  if (unicode::to_valid_utf8(lang) != lang) lang.clear();
  // rfind from position 0 tests for a prefix, so "nl_NL.UTF-8" and "NL_be" both match.
  if (unicode::to_lower(lang).rfind("nl", 0) == 0) return TRAY_TEXTS_NL;
  if (sources.ui_language_dutch) return TRAY_TEXTS_NL;
  return TRAY_TEXTS_EN;
}

const TrayTexts& tray_texts(std::string_view ui_language) {
  return tray_texts(ui_language, desktop_language_sources());
}

// The order of the tests matters. A version is still known while it downloads, so downloading
// comes first to keep the item disabled. A known version comes before checking, so a repeated
// check leaves the install choice available.
UpdateItemLook update_item_look(const TrayTexts& texts, const updater::UpdateState& state) {
  if (state.phase == updater::phase::downloading) return {std::string(texts[downloading]), false};
  if (state.available) return {replace_all(texts[install], "{v}", *state.available), true};
  if (state.phase == updater::phase::checking) return {std::string(texts[check]), false};
  return {std::string(texts[check]), true};
}

// The ids are the ones on_tray_menu compares with. The update entry starts with the plain check
// text, and set_update_item adapts it once there is a state to show.
std::vector<shell::MenuEntry> tray_menu_entries(const TrayTexts& texts, const settings::Settings& s) {
  using Kind = shell::MenuEntry::Kind;
  const auto item = [&](const char* id, std::size_t label) {
    return shell::MenuEntry{Kind::item, id, std::string(texts[label])};
  };
  const auto check_item = [&](const char* id, std::size_t label, bool on) {
    return shell::MenuEntry{Kind::check, id, std::string(texts[label]), true, on};
  };
  return {
      item("copy", copy),
      item("paste", paste),
      shell::MenuEntry{Kind::separator},
      check_item("enter", enter, s.enterDefault),
      check_item("correct", correct, s.correct),
      shell::MenuEntry{Kind::separator},
      item("settings", settings_item),
      item("feedback", feedback),
      item("update", check),
      item("quit", quit),
  };
}

// Returns the record without registering it with the app, which is left to the caller. If the menu
// cannot be created, its error is passed on and no Tray is made.
Result<std::shared_ptr<Tray>> build_tray_menu(shell::App& app, const settings::Settings& settings) {
  const TrayTexts& texts = tray_texts(settings.uiLanguage);
  auto menu = app.create_tray_menu(tray_menu_entries(texts, settings));
  if (!menu) return std::move(menu).take_error();
  auto tray = std::make_shared<Tray>();
  tray->menu = menu.value();
  tray->texts.set(&texts);
  return tray;
}

void set_update_item(Tray& tray, const updater::UpdateState& state) {
  // Stored before the item is touched, so refresh_tray_menu can draw this state again in another
  // language.
  tray.update_state.set(state);
  const TrayTexts* texts = tray.texts.copy();
  const auto look = update_item_look(*texts, state);
  if (auto item = tray.item("update")) {
    (void)item->set_label(look.label);
    (void)item->set_enabled(look.enabled);
  }
}

void refresh_tray_menu(Tray& tray, const settings::Settings& settings) {
  const TrayTexts& texts = tray_texts(settings.uiLanguage);
  // The update item is not in this list because its text depends on the state as well as the
  // language; set_update_item below handles it.
  for (const auto& [id, label] : kRelabelled)
    if (auto item = tray.item(id)) (void)item->set_label(std::string(texts[label]));
  // Has to come before set_update_item, which reads the table from the tray and would otherwise
  // label the update item in the previous language.
  tray.texts.set(&texts);
  set_update_item(tray, tray.update_state.copy());
  if (auto item = tray.item("enter")) (void)item->set_checked(settings.enterDefault);
  if (auto item = tray.item("correct")) (void)item->set_checked(settings.correct);
}

namespace {
// The flip happens inside the queued change, not at the click. Two quick clicks on a setting that
// is off therefore turn it on and off again, instead of both storing "on". `app` is captured by
// reference and must outlive the callback.
void toggle_setting(shell::App& app, bool settings::Settings::*field) {
  // The settings in use when the apply's turn comes: one before it may still wait for the desktop.
  lib::apply_settings_change(
      app, [field](settings::Settings& next) { next.*field = !(next.*field); },
      [&app](Status applied) {
        if (applied) return;
        // A check item changes no hotkey, so this is the save's failure, which nobody else logs.
        log::warn("mirel_lib", "{}", applied.error());
        // The menu toggled its own mark on the click; put it back to the settings in force.
        if (auto tray = app.states().try_get<Tray>()) refresh_tray_menu(*tray, dictation::current_settings(app));
      });
}
}  // namespace

// The dictation record is looked up before the id is examined, so it must be managed before any
// choice arrives. An id that matches no branch does nothing.
void on_tray_menu(shell::App& app, const std::string& id) {
  auto& record = app.state<dictation::Dictation>();
  if (id == "copy") {
    // Without a last dictation the choice has no effect, here and for paste.
    record.last.with([&](std::optional<dictation::LastDictation>& last) {
      if (last) (void)insert::copy_text(app, last->text);
    });
  } else if (id == "paste") {
    record.last.with([&](std::optional<dictation::LastDictation>& last) {
      if (last) insert::paste_text_later(app, last->text);
    });
  } else if (id == "enter") {
    toggle_setting(app, &settings::Settings::enterDefault);
  } else if (id == "correct") {
    toggle_setting(app, &settings::Settings::correct);
  } else if (id == "settings") {
    lib::show_main_window(app);
  } else if (id == "feedback") {
    feedback::open_feedback_window(app);
  } else if (id == "update") {
    auto& updates = app.state<updater::Updates>();
    // The poisoned test comes first, so a poisoned state is not copied and counts as no known
    // update. The value is read at the click and handed to the task, so a state that changes
    // before the task runs does not alter it.
    const bool known = !updates.state.poisoned() && updates.state.copy().available.has_value();
    app.spawn_task([&app, known] {
      updater::run_tray_update(app, known);
      // The menu has no room for why it failed: the settings' update block shows it.
      if (app.state<updater::Updates>().state.copy().error) lib::show_main_window_at(app, "app");
    });
  } else if (id == "quit") {
    app.exit(0);
  }
}

}  // namespace velmora::tray
