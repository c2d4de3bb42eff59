#include "apps/desktop/settings/settings.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/unicode/unicode.hpp"

namespace velmora::settings {

const char* debug_name(Mode mode) { return mode == Mode::Toggle ? "Toggle" : "Hold"; }

const std::vector<AppRule>& default_app_rules() {
  // Bundle ids keep the rows a macOS build would use and .exe names the Windows ones; they
  // never match on this system. The rows after them are the same kinds of application here, by
  // their executables' names: terminals run what was dictated, mail and the editor do not.
  static const std::vector<AppRule> rules = {
      {"com.apple.Terminal", "Terminal", true},
      {"com.googlecode.iterm2", "iTerm", true},
      {"com.apple.mail", "Mail", false},
      {"com.microsoft.VSCode", "VS Code", false},
      {"windowsterminal.exe", "Windows Terminal", true},
      {"outlook.exe", "Outlook", false},
      {"code.exe", "VS Code", false},
      {"gnome-terminal-server", "GNOME Terminal", true},
      {"konsole", "Konsole", true},
      {"xfce4-terminal", "Xfce Terminal", true},
      {"kitty", "kitty", true},
      {"alacritty", "Alacritty", true},
      {"foot", "foot", true},
      {"wezterm-gui", "WezTerm", true},
      {"xterm", "XTerm", true},
      {"thunderbird", "Thunderbird", false},
      {"thunderbird-bin", "Thunderbird", false},
      {"evolution", "Evolution", false},
      {"code", "VS Code", false},
  };
  return rules;
}

Settings default_settings() {
  Settings s;
  s.hotkey = "Ctrl+Alt+Space";
  s.language = "auto";
  s.appRules = default_app_rules();
  s.flipKey = "Ctrl+Alt+Enter";
  s.feedbackKey = "Ctrl+Shift+KeyP";
  s.model = "small";
  return s;
}

void migrate_settings(Settings& settings) {
  if (settings.mode == Mode::Toggle && settings.toggleKey.empty()) {
    settings.toggleKey = std::move(settings.hotkey);
    settings.hotkey.clear();
  }
  settings.mode = Mode::Hold;
}

std::vector<std::string> clean_word_list(const std::vector<std::string>& words) {
  std::vector<std::string> kept;
  std::unordered_set<std::string> seen;  // lower-cased forms of the kept entries
  for (const auto& entry : words) {
    if (kept.size() == kMaxWords) break;
    auto word = unicode::collapse_white_space(entry);
    if (word.empty() || unicode::code_point_count(word) > kMaxWordLength) continue;
    if (!seen.insert(unicode::to_lower(word)).second) continue;
    kept.push_back(std::move(word));
  }
  return kept;
}

void remember_recent_app(Settings& settings, const FrontApp& app) {
  auto& recent = settings.recentApps;
  std::erase_if(recent, [&](const FrontApp& entry) { return entry.id == app.id; });
  recent.insert(recent.begin(), app);
  if (recent.size() > kMaxRecentApps) recent.resize(kMaxRecentApps);
}

std::pair<std::vector<std::string>, std::vector<std::string>> clone_disabled_lists(const Settings& settings) {
  return {settings.disabledLists, settings.disabledTerms};
}

}  // namespace velmora::settings
