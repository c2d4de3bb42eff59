#include "shell/linux/x11_hotkeys.hpp"

#include <future>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
// Xlib defines Status as a macro; ours is a type.
#undef Status

#include "core/unicode/unicode.hpp"
#include "shell/linux/backend.hpp"

namespace velmora::shell {
namespace {

constexpr unsigned kModifierMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
// CapsLock and NumLock must not defeat a hotkey: grab every combination of the two.
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

struct NamedKey {
  std::string_view code;
  unsigned long keysym;
};

constexpr NamedKey kNamedKeys[] = {
    {"Space", XK_space},         {"Enter", XK_Return},         {"Tab", XK_Tab},
    {"Escape", XK_Escape},       {"Backspace", XK_BackSpace},  {"Delete", XK_Delete},
    {"Insert", XK_Insert},       {"Home", XK_Home},            {"End", XK_End},
    {"PageUp", XK_Prior},        {"PageDown", XK_Next},        {"ArrowUp", XK_Up},
    {"ArrowDown", XK_Down},      {"ArrowLeft", XK_Left},       {"ArrowRight", XK_Right},
    {"Minus", XK_minus},         {"Equal", XK_equal},          {"BracketLeft", XK_bracketleft},
    {"BracketRight", XK_bracketright}, {"Backslash", XK_backslash}, {"Semicolon", XK_semicolon},
    {"Quote", XK_apostrophe},    {"Comma", XK_comma},          {"Period", XK_period},
    {"Slash", XK_slash},         {"Backquote", XK_grave},      {"IntlBackslash", XK_less},
    {"CapsLock", XK_Caps_Lock},  {"NumLock", XK_Num_Lock},     {"ScrollLock", XK_Scroll_Lock},
    {"PrintScreen", XK_Print},   {"Pause", XK_Pause},          {"ContextMenu", XK_Menu},
    {"NumpadAdd", XK_KP_Add},    {"NumpadSubtract", XK_KP_Subtract}, {"NumpadMultiply", XK_KP_Multiply},
    {"NumpadDivide", XK_KP_Divide}, {"NumpadDecimal", XK_KP_Decimal}, {"NumpadEnter", XK_KP_Enter},
    {"NumpadEqual", XK_KP_Equal}, {"AudioVolumeUp", 0x1008FF13}, {"AudioVolumeDown", 0x1008FF11},
    {"AudioVolumeMute", 0x1008FF12}, {"MediaPlayPause", 0x1008FF14}, {"MediaTrackNext", 0x1008FF17},
    {"MediaTrackPrevious", 0x1008FF16}, {"MediaStop", 0x1008FF15},
};

bool is_ascii_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<unsigned> modifier_mask(std::string_view token) {
  const auto t = unicode::to_lower(token);
  if (t == "ctrl" || t == "control" || t == "cmdorctrl" || t == "commandorcontrol") return ControlMask;
  if (t == "alt" || t == "option") return Mod1Mask;
  if (t == "shift") return ShiftMask;
  if (t == "super" || t == "meta" || t == "cmd" || t == "command" || t == "win") return Mod4Mask;
  return std::nullopt;
}

// Runs a query of the X connection on the main thread, where GDK owns it.
template <class T>
Result<T> on_main(Backend& backend, std::function<Result<T>()> fn) {
  auto answer = backend.app().call_on_main_thread<Result<T>>(std::move(fn), std::chrono::seconds(2));
  if (!answer) return fail("the main thread did not answer");
  return std::move(*answer);
}

GdkFilterReturn filter_key_event(GdkXEvent* native, GdkEvent*, gpointer data) {
  auto* event = static_cast<XEvent*>(native);
  if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
  static_cast<X11Hotkeys*>(data)->on_key(event->type == KeyPress, event->xkey.keycode, event->xkey.state);
  return GDK_FILTER_CONTINUE;
}

}  // namespace

unsigned long keysym_for_code(std::string_view code) {
  if (code.size() == 4 && code.substr(0, 3) == "Key" && code[3] >= 'A' && code[3] <= 'Z')
    return XK_a + static_cast<unsigned long>(code[3] - 'A');
  if (code.size() == 6 && code.substr(0, 5) == "Digit" && code[5] >= '0' && code[5] <= '9')
    return XK_0 + static_cast<unsigned long>(code[5] - '0');
  if (code.size() == 7 && code.substr(0, 6) == "Numpad" && code[6] >= '0' && code[6] <= '9')
    return XK_KP_0 + static_cast<unsigned long>(code[6] - '0');
  if (code.size() >= 2 && code[0] == 'F' && is_ascii_digits(code.substr(1))) {
    const int n = std::stoi(std::string(code.substr(1)));
    if (n >= 1 && n <= 24) return XK_F1 + static_cast<unsigned long>(n - 1);
  }
  for (const auto& k : kNamedKeys)
    if (k.code == code) return k.keysym;
  return 0;
}

X11Hotkeys::X11Hotkeys(Backend& backend) : backend_(backend) {
  auto* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  display_ = gdk_x11_display_get_xdisplay(display);
  Bool supported = False;
  XkbSetDetectableAutoRepeat(static_cast<Display*>(display_), True, &supported);
  gdk_window_add_filter(nullptr, &filter_key_event, this);
}

X11Hotkeys::~X11Hotkeys() {
  if (display_) gdk_window_remove_filter(nullptr, &filter_key_event, this);
}

Result<ParsedHotkey> X11Hotkeys::parse(std::string_view text) {
  if (text.empty()) return fail("empty hotkey");
  std::vector<std::string_view> tokens;
  for (std::size_t start = 0;;) {
    const auto plus = text.find('+', start);
    tokens.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  unsigned modifiers = 0;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    const auto token = tokens[i];
    if (token.empty()) return fail(fmt::format("unexpected empty token while parsing hotkey: `{}`", text));
    if (unicode::to_lower(token) == "fn") return fail("Fn has no key code on this system");
    const auto mask = modifier_mask(token);
    if (!mask) return fail(fmt::format("unknown modifier: `{}`", token));
    modifiers |= *mask;
  }
  const auto key = tokens.back();
  if (key.empty()) return fail(fmt::format("unexpected empty token while parsing hotkey: `{}`", text));
  if (modifier_mask(key) || unicode::to_lower(key) == "fn") return fail(fmt::format("a hotkey needs a key after its modifiers: `{}`", text));
  const auto keysym = keysym_for_code(key);
  if (keysym == 0) return fail(fmt::format("unknown key: `{}`", key));
  if (!display_) return fail("no X11 display for global hotkeys");
  const auto keycode = on_main<unsigned>(backend_, [this, keysym]() -> Result<unsigned> {
    return static_cast<unsigned>(XKeysymToKeycode(static_cast<Display*>(display_), keysym));
  });
  if (!keycode) return fail(keycode.error());
  if (*keycode == 0 || *keycode > 255) return fail(fmt::format("no key on this keyboard for `{}`", key));
  ParsedHotkey parsed;
  parsed.modifiers = modifiers;
  parsed.key = static_cast<std::uint8_t>(*keycode);
  parsed.id = (modifiers << 8) | parsed.key;
  return parsed;
}

Status X11Hotkeys::register_hotkey(const ParsedHotkey& hotkey) {
  if (!display_) return fail("no X11 display for global hotkeys");
  auto done = on_main<bool>(backend_, [this, hotkey]() -> Result<bool> {
    for (const auto& r : registered_)
      if (r == hotkey) return fail("the hotkey is already registered");
    auto* gdk_display = gdk_display_get_default();
    auto* display = static_cast<Display*>(display_);
    const ::Window root = DefaultRootWindow(display);
    gdk_x11_display_error_trap_push(gdk_display);
    for (unsigned variant : kLockVariants)
      XGrabKey(display, hotkey.key, hotkey.modifiers | variant, root, False, GrabModeAsync, GrabModeAsync);
    const int error = gdk_x11_display_error_trap_pop(gdk_display);
    if (error != 0) {
      gdk_x11_display_error_trap_push(gdk_display);
      for (unsigned variant : kLockVariants) XUngrabKey(display, hotkey.key, hotkey.modifiers | variant, root);
      gdk_x11_display_error_trap_pop_ignored(gdk_display);
      if (error == BadAccess) return fail("the combination is already taken by another program");
      return fail(fmt::format("the X server refused the combination (error {})", error));
    }
    registered_.push_back(hotkey);
    return true;
  });
  if (!done) return std::move(done).take_error();
  return {};
}

Status X11Hotkeys::unregister_all() {
  if (!display_) return {};
  auto done = on_main<bool>(backend_, [this]() -> Result<bool> {
    auto* gdk_display = gdk_display_get_default();
    auto* display = static_cast<Display*>(display_);
    const ::Window root = DefaultRootWindow(display);
    gdk_x11_display_error_trap_push(gdk_display);
    for (const auto& hotkey : registered_)
      for (unsigned variant : kLockVariants) XUngrabKey(display, hotkey.key, hotkey.modifiers | variant, root);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    registered_.clear();
    held_.clear();
    return true;
  });
  if (!done) return std::move(done).take_error();
  return {};
}

void X11Hotkeys::on_key(bool press, unsigned keycode, unsigned state) {
  auto& handler = backend_.app().services().on_hotkey;
  if (press) {
    // A held key repeats its press; only the first one counts.
    for (const auto& [code, hotkey] : held_)
      if (code == keycode) return;
    const unsigned modifiers = state & kModifierMask;
    for (const auto& hotkey : registered_) {
      if (hotkey.key != keycode || hotkey.modifiers != modifiers) continue;
      held_.emplace_back(keycode, hotkey);
      if (handler) handler(backend_.app(), hotkey, HotkeyState::pressed);
      return;
    }
    return;
  }
  // A release matches its press by key code, whichever modifier went up first.
  for (auto it = held_.begin(); it != held_.end(); ++it) {
    if (it->first != keycode) continue;
    const ParsedHotkey hotkey = it->second;
    held_.erase(it);
    if (handler) handler(backend_.app(), hotkey, HotkeyState::released);
    return;
  }
}

}  // namespace velmora::shell
