#pragma once
// The user's preferences: one plain value, copied whole by every reader.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::settings {

// Kind of dictation hotkey. As a field of Settings it is legacy: every load makes it Hold.
enum class Mode { Hold, Toggle };

// "Hold" / "Toggle", as the hotkey log line prints them.
const char* debug_name(Mode mode);

struct AppRule {
  std::string id;
  std::string name;
  bool enter = false;
  bool operator==(const AppRule&) const = default;
};

struct FrontApp {
  std::string id;
  std::string name;
  bool operator==(const FrontApp&) const = default;
};

struct Settings {
  bool onboarded = false;
  std::string hotkey;
  std::string toggleKey;
  Mode mode = Mode::Hold;
  std::optional<std::string> microphone;
  std::string language;
  std::string uiLanguage;
  bool correct = true;
  std::string provider;
  std::string aiModel;
  std::string aiAddress;
  bool enterDefault = false;
  std::vector<AppRule> appRules;
  std::string flipKey;
  std::string feedbackKey;
  std::string model;
  bool launchAtLogin = false;
  std::vector<FrontApp> recentApps;
  std::vector<std::string> words;
  std::vector<std::string> disabledLists;
  std::vector<std::string> disabledTerms;
  bool operator==(const Settings&) const = default;
};

inline constexpr std::size_t kMaxRecentApps = 12;
inline constexpr std::size_t kMaxWords = 100;
inline constexpr std::size_t kMaxWordLength = 40;  // code points

const std::vector<AppRule>& default_app_rules();
Settings default_settings();

// Moves a legacy single toggle hotkey into `toggleKey`, then sets `mode` to Hold.
void migrate_settings(Settings& settings);

// White-space collapsed, empty and over-long entries dropped, duplicates (by full
// Unicode lower case) dropped with the first spelling kept, at most kMaxWords kept.
std::vector<std::string> clean_word_list(const std::vector<std::string>& words);

// Puts `app` first in `recentApps`, dropping an entry with the same id; keeps 12.
void remember_recent_app(Settings& settings, const FrontApp& app);

// Copies of `disabledLists` and `disabledTerms`, in this order.
std::pair<std::vector<std::string>, std::vector<std::string>> clone_disabled_lists(const Settings& settings);

}  // namespace velmora::settings
