#pragma once
// The tray icon's menu: its items and texts in Dutch or English, the update item, and what
// each menu choice does.
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/settings/settings.hpp"
#include "apps/desktop/updater/update_state.hpp"
#include "core/common/guarded.hpp"
#include "core/common/result.hpp"
#include "shell/tray.hpp"

namespace velmora::shell {
class App;
}

namespace velmora::tray {

using TrayTexts = std::array<std::string_view, 10>;

extern const TrayTexts TRAY_TEXTS_EN;
extern const TrayTexts TRAY_TEXTS_NL;

// Where the language comes from besides the setting; the desktop's own values by default.
struct LanguageSources {
  std::optional<std::string> lang;  // the LANG variable, when set
  bool ui_language_dutch = false;
};
LanguageSources desktop_language_sources();

const TrayTexts& tray_texts(std::string_view ui_language, const LanguageSources& sources);
const TrayTexts& tray_texts(std::string_view ui_language);

// Label and enabled state of the update item for a state.
struct UpdateItemLook {
  std::string label;
  bool enabled = true;
};
UpdateItemLook update_item_look(const TrayTexts& texts, const updater::UpdateState& state);

// The entries of the menu in order: copy, paste, -, enter, correct, -, settings, feedback, update, quit.
std::vector<shell::MenuEntry> tray_menu_entries(const TrayTexts& texts, const settings::Settings& settings);

struct Tray {
  std::shared_ptr<shell::TrayMenu> menu;
  Guarded<const TrayTexts*> texts;
  Guarded<updater::UpdateState> update_state;

  std::shared_ptr<shell::MenuItem> item(const std::string& id) const { return menu->item(id); }
};

Result<std::shared_ptr<Tray>> build_tray_menu(shell::App& app, const settings::Settings& settings);
void refresh_tray_menu(Tray& tray, const settings::Settings& settings);
void set_update_item(Tray& tray, const updater::UpdateState& state);
void on_tray_menu(shell::App& app, const std::string& id);

}  // namespace velmora::tray
