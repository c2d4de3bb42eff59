#include "apps/desktop/insert/paste_keys.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace velmora::insert {
namespace {

// Executable names and lower-cased window class names. VTE terminals (GNOME Terminal, whose
// windows belong to its server process, Xfce's, Tilix, Terminator, MATE's, LXTerminal, Sakura),
// Konsole, kitty, Alacritty, foot and WezTerm paste the clipboard with Ctrl+Shift+V.
constexpr std::pair<std::string_view, PasteKeys> kTerminals[] = {
    {"gnome-terminal-server", PasteKeys::ctrl_shift_v},
    {"xfce4-terminal", PasteKeys::ctrl_shift_v},
    {"tilix", PasteKeys::ctrl_shift_v},
    {"terminator", PasteKeys::ctrl_shift_v},
    {"mate-terminal", PasteKeys::ctrl_shift_v},
    {"lxterminal", PasteKeys::ctrl_shift_v},
    {"sakura", PasteKeys::ctrl_shift_v},
    {"konsole", PasteKeys::ctrl_shift_v},
    {"kitty", PasteKeys::ctrl_shift_v},
    {"alacritty", PasteKeys::ctrl_shift_v},
    {"foot", PasteKeys::ctrl_shift_v},
    {"wezterm-gui", PasteKeys::ctrl_shift_v},
    {"org.wezfurlong.wezterm", PasteKeys::ctrl_shift_v},
    {"xterm", PasteKeys::shift_insert},
    {"uxterm", PasteKeys::shift_insert},
};

std::optional<PasteKeys> known(std::string_view name) {
  for (const auto& [terminal, keys] : kTerminals)
    if (terminal == name) return keys;
  return std::nullopt;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
  return out;
}

}  // namespace

PasteKeys paste_keys_for(std::string_view app_id, const std::vector<std::string>& window_class) {
  if (auto keys = known(app_id)) return *keys;
  for (const auto& name : window_class)
    if (auto keys = known(ascii_lower(name))) return *keys;
  return PasteKeys::ctrl_v;
}

PasteKeys paste_keys_for(const platform::FrontAppAnswer& front) {
  const auto app = front.get();
  return paste_keys_for(app ? app->id : "", front.window_class());
}

}  // namespace velmora::insert
