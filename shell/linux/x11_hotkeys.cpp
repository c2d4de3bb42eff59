/*
 * Turns hotkey text such as Ctrl+KeyA into a modifier mask and an X key code, grabs that pair on
 * the root window and tells the app's on_hotkey handler when it goes down and up. Parsing and
 * printing share one table of key places. Registering and unregistering run on the main thread
 * through on_main and change registered_; the GDK filter feeds key events to on_key, which matches
 * presses against registered_ and pairs releases through held_. Without an X11 display display_
 * stays null: registering then fails, while unregister_all succeeds with nothing to do.
 */
#include "shell/linux/x11_hotkeys.hpp"

#include <future>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <linux/input-event-codes.h>
#include <gdk/gdkx.h>
// Xlib defines Status as a macro; ours is a type.
#undef Status

#include "core/unicode/unicode.hpp"
#include "shell/linux/backend.hpp"

namespace velmora::shell {
namespace {

// The modifiers a hotkey can name. on_key keeps only these bits of an event's state, so CapsLock,
// NumLock and mouse buttons do not spoil the comparison.
constexpr unsigned kModifierMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
// CapsLock and NumLock must not defeat a hotkey: grab every combination of the two.
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

// The physical key of each key code name the page can write (KeyboardEvent.code, with the
// older names some web views still give), as its Linux input event code. X key codes on
// evdev servers are these codes plus 8, so a hotkey stays on the key the user pressed when
// capturing it, whatever the keyboard layout puts on that key.
struct KeyPlace {
  std::string_view code;
  unsigned evdev;
};

// Names are compared exactly, so keya is unknown. Order matters where names share a code, as
// MetaLeft and OSLeft or Lang3 and Katakana do: each name parses, but hotkey_text prints the first
// one listed.
constexpr KeyPlace kKeyPlaces[] = {
    // Writing system keys.
    {"Backquote", KEY_GRAVE}, {"Backslash", KEY_BACKSLASH}, {"BracketLeft", KEY_LEFTBRACE},
    {"BracketRight", KEY_RIGHTBRACE}, {"Comma", KEY_COMMA}, {"Equal", KEY_EQUAL},
    {"IntlBackslash", KEY_102ND}, {"IntlRo", KEY_RO}, {"IntlYen", KEY_YEN}, {"Minus", KEY_MINUS},
    {"Period", KEY_DOT}, {"Quote", KEY_APOSTROPHE}, {"Semicolon", KEY_SEMICOLON}, {"Slash", KEY_SLASH},
    {"KeyA", KEY_A}, {"KeyB", KEY_B}, {"KeyC", KEY_C}, {"KeyD", KEY_D}, {"KeyE", KEY_E}, {"KeyF", KEY_F},
    {"KeyG", KEY_G}, {"KeyH", KEY_H}, {"KeyI", KEY_I}, {"KeyJ", KEY_J}, {"KeyK", KEY_K}, {"KeyL", KEY_L},
    {"KeyM", KEY_M}, {"KeyN", KEY_N}, {"KeyO", KEY_O}, {"KeyP", KEY_P}, {"KeyQ", KEY_Q}, {"KeyR", KEY_R},
    {"KeyS", KEY_S}, {"KeyT", KEY_T}, {"KeyU", KEY_U}, {"KeyV", KEY_V}, {"KeyW", KEY_W}, {"KeyX", KEY_X},
    {"KeyY", KEY_Y}, {"KeyZ", KEY_Z},
    {"Digit0", KEY_0}, {"Digit1", KEY_1}, {"Digit2", KEY_2}, {"Digit3", KEY_3}, {"Digit4", KEY_4},
    {"Digit5", KEY_5}, {"Digit6", KEY_6}, {"Digit7", KEY_7}, {"Digit8", KEY_8}, {"Digit9", KEY_9},
    // Functional keys.
    {"AltLeft", KEY_LEFTALT}, {"AltRight", KEY_RIGHTALT}, {"Backspace", KEY_BACKSPACE},
    {"CapsLock", KEY_CAPSLOCK}, {"ContextMenu", KEY_COMPOSE}, {"ControlLeft", KEY_LEFTCTRL},
    {"ControlRight", KEY_RIGHTCTRL}, {"Enter", KEY_ENTER}, {"MetaLeft", KEY_LEFTMETA},
    {"MetaRight", KEY_RIGHTMETA}, {"OSLeft", KEY_LEFTMETA}, {"OSRight", KEY_RIGHTMETA},
    {"ShiftLeft", KEY_LEFTSHIFT}, {"ShiftRight", KEY_RIGHTSHIFT}, {"Space", KEY_SPACE}, {"Tab", KEY_TAB},
    {"Convert", KEY_HENKAN}, {"KanaMode", KEY_KATAKANAHIRAGANA}, {"NonConvert", KEY_MUHENKAN},
    {"Lang1", KEY_HANGEUL}, {"Lang2", KEY_HANJA}, {"Lang3", KEY_KATAKANA}, {"Lang4", KEY_HIRAGANA},
    {"Lang5", KEY_ZENKAKUHANKAKU}, {"Katakana", KEY_KATAKANA}, {"Hiragana", KEY_HIRAGANA},
    // Control pad and arrows.
    {"Delete", KEY_DELETE}, {"End", KEY_END}, {"Help", KEY_HELP}, {"Home", KEY_HOME},
    {"Insert", KEY_INSERT}, {"PageDown", KEY_PAGEDOWN}, {"PageUp", KEY_PAGEUP},
    {"ArrowDown", KEY_DOWN}, {"ArrowLeft", KEY_LEFT}, {"ArrowRight", KEY_RIGHT}, {"ArrowUp", KEY_UP},
    // Numpad.
    {"NumLock", KEY_NUMLOCK}, {"Numpad0", KEY_KP0}, {"Numpad1", KEY_KP1}, {"Numpad2", KEY_KP2},
    {"Numpad3", KEY_KP3}, {"Numpad4", KEY_KP4}, {"Numpad5", KEY_KP5}, {"Numpad6", KEY_KP6},
    {"Numpad7", KEY_KP7}, {"Numpad8", KEY_KP8}, {"Numpad9", KEY_KP9}, {"NumpadAdd", KEY_KPPLUS},
    {"NumpadComma", KEY_KPCOMMA}, {"NumpadDecimal", KEY_KPDOT}, {"NumpadDivide", KEY_KPSLASH},
    {"NumpadEnter", KEY_KPENTER}, {"NumpadEqual", KEY_KPEQUAL}, {"NumpadMultiply", KEY_KPASTERISK},
    {"NumpadParenLeft", KEY_KPLEFTPAREN}, {"NumpadParenRight", KEY_KPRIGHTPAREN},
    {"NumpadSubtract", KEY_KPMINUS},
    // Function section.
    {"Escape", KEY_ESC}, {"F1", KEY_F1}, {"F2", KEY_F2}, {"F3", KEY_F3}, {"F4", KEY_F4}, {"F5", KEY_F5},
    {"F6", KEY_F6}, {"F7", KEY_F7}, {"F8", KEY_F8}, {"F9", KEY_F9}, {"F10", KEY_F10}, {"F11", KEY_F11},
    {"F12", KEY_F12}, {"F13", KEY_F13}, {"F14", KEY_F14}, {"F15", KEY_F15}, {"F16", KEY_F16},
    {"F17", KEY_F17}, {"F18", KEY_F18}, {"F19", KEY_F19}, {"F20", KEY_F20}, {"F21", KEY_F21},
    {"F22", KEY_F22}, {"F23", KEY_F23}, {"F24", KEY_F24}, {"PrintScreen", KEY_SYSRQ},
    {"ScrollLock", KEY_SCROLLLOCK}, {"Pause", KEY_PAUSE},
    // Media and browser keys.
    {"BrowserBack", KEY_BACK}, {"BrowserFavorites", KEY_BOOKMARKS}, {"BrowserForward", KEY_FORWARD},
    {"BrowserHome", KEY_HOMEPAGE}, {"BrowserRefresh", KEY_REFRESH}, {"BrowserSearch", KEY_SEARCH},
    {"BrowserStop", KEY_STOP}, {"Eject", KEY_EJECTCD}, {"LaunchApp1", KEY_FILE}, {"LaunchApp2", KEY_CALC},
    {"LaunchMail", KEY_MAIL}, {"LaunchMediaPlayer", KEY_CONFIG}, {"MediaSelect", KEY_CONFIG},
    {"MediaPlayPause", KEY_PLAYPAUSE}, {"MediaStop", KEY_STOPCD}, {"MediaTrackNext", KEY_NEXTSONG},
    {"MediaTrackPrevious", KEY_PREVIOUSSONG}, {"MediaPlay", KEY_PLAY}, {"MediaPause", KEY_PAUSECD},
    {"MediaRecord", KEY_RECORD}, {"MediaFastForward", KEY_FASTFORWARD}, {"MediaRewind", KEY_REWIND},
    {"AudioVolumeDown", KEY_VOLUMEDOWN}, {"AudioVolumeMute", KEY_MUTE}, {"AudioVolumeUp", KEY_VOLUMEUP},
    {"BrightnessDown", KEY_BRIGHTNESSDOWN}, {"BrightnessUp", KEY_BRIGHTNESSUP},
    {"Power", KEY_POWER}, {"Sleep", KEY_SLEEP}, {"WakeUp", KEY_WAKEUP},
    // Legacy editing keys.
    {"Again", KEY_AGAIN}, {"Copy", KEY_COPY}, {"Cut", KEY_CUT}, {"Find", KEY_FIND}, {"Open", KEY_OPEN},
    {"Paste", KEY_PASTE}, {"Props", KEY_PROPS}, {"Select", KEY_FRONT}, {"Undo", KEY_UNDO},
};

// X reports key codes as one byte.
constexpr unsigned kEvdevOffset = 8;
// Checked at compile time: a zero entry would look like evdev_code_for's answer for an unknown
// name, and a code above 247 would pass 255 with the offset and lose bits in parse_hotkey_text's
// cast to one byte.
static_assert([] {
  for (const auto& place : kKeyPlaces)
    if (place.evdev == 0 || place.evdev + kEvdevOffset > 255) return false;
  return true;
}());

// Takes several spellings in any letter case. The combined name cmdorctrl means Control here,
// while cmd alone means Mod4, where X setups usually keep Super. parse_hotkey_text also uses the
// null result to tell a key from a modifier in the last place.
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
  // Two failures can come back: no answer within two seconds, reported here, or the error that fn
  // itself returned, passed on unchanged inside the answer.
  auto answer = backend.app().call_on_main_thread<Result<T>>(std::move(fn), std::chrono::seconds(2));
  if (!answer) return fail("the main thread did not answer");
  return std::move(*answer);
}

// Continues with every event, so GDK still handles the keys typed in the app's own windows. The
// data pointer is the X11Hotkeys that added the filter.
GdkFilterReturn filter_key_event(GdkXEvent* native, GdkEvent*, gpointer data) {
  auto* event = static_cast<XEvent*>(native);
  if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
  static_cast<X11Hotkeys*>(data)->on_key(event->type == KeyPress, event->xkey.keycode, event->xkey.state);
  return GDK_FILTER_CONTINUE;
}

}  // namespace

unsigned evdev_code_for(std::string_view code) {
  for (const auto& place : kKeyPlaces)
    if (place.code == code) return place.evdev;
  return 0;
}

unsigned x_keycode_for(std::string_view code) {
  const unsigned evdev = evdev_code_for(code);
  // An unknown name must stay 0, since adding the offset to it would make a plausible key code 8.
  // KeyA has event code 30 and gives 38.
  return evdev == 0 ? 0 : evdev + kEvdevOffset;
}

X11Hotkeys::X11Hotkeys(Backend& backend) : backend_(backend) {
  auto* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  display_ = gdk_x11_display_get_xdisplay(display);
  Bool supported = False;
  // With detectable auto-repeat a held key sends repeated presses and one release at the end.
  // Plain X auto-repeat puts a release before each repeated press, which on_key would take for the
  // end of the hold.
  XkbSetDetectableAutoRepeat(static_cast<Display*>(display_), True, &supported);
  // A null window lets the filter see events for all windows; the grabs report to the root window,
  // which is none of the app's own.
  gdk_window_add_filter(nullptr, &filter_key_event, this);
}

X11Hotkeys::~X11Hotkeys() {
  // GDK finds the filter by function and data together, so both must equal those given when adding
  // it. Left in place, it would call into a destroyed object.
  if (display_) gdk_window_remove_filter(nullptr, &filter_key_event, this);
}

// Splits at each plus sign: every token but the last must be a modifier, and the last must be a
// key. Ctrl+Shift+KeyA gives modifiers 4 | 1 = 5 and key 38. A lone F5 is accepted with modifiers
// 0, and a repeated modifier changes nothing.
Result<ParsedHotkey> parse_hotkey_text(std::string_view text) {
  if (text.empty()) return fail("empty hotkey");
  std::vector<std::string_view> tokens;
  // Pushes at least one token, so tokens.back() below is valid; a trailing plus leaves an empty
  // last token, which is refused there.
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
  const unsigned keycode = x_keycode_for(key);
  if (keycode == 0) return fail(fmt::format("unknown key: `{}`", key));
  ParsedHotkey parsed;
  parsed.modifiers = modifiers;
  parsed.key = static_cast<std::uint8_t>(keycode);
  // The key fills the low byte and the modifiers sit above it, so different pairs get different
  // ids: Ctrl+Shift+KeyA is 5 * 256 + 38 = 1318.
  parsed.id = (modifiers << 8) | parsed.key;
  return parsed;
}

// Writes modifiers in one fixed order, so Shift+Ctrl+KeyA comes back as Ctrl+Shift+KeyA. A key
// outside the table ends in a question mark, which parse_hotkey_text would refuse.
std::string hotkey_text(const ParsedHotkey& hotkey) {
  std::string text;
  for (const auto& [mask, name] : {std::pair{ControlMask, "Ctrl"}, std::pair{Mod1Mask, "Alt"},
                                   std::pair{ShiftMask, "Shift"}, std::pair{Mod4Mask, "Super"}})
    if (hotkey.modifiers & mask) text += std::string(name) + "+";
  for (const auto& place : kKeyPlaces)
    if (place.evdev + kEvdevOffset == hotkey.key) return text + std::string(place.code);
  return text + "?";
}

Status X11Hotkeys::register_hotkey(const ParsedHotkey& hotkey) {
  if (!display_) return fail("no X11 display for global hotkeys");
  auto done = on_main<bool>(backend_, [this, hotkey]() -> Result<bool> {
    for (const auto& r : registered_)
      if (r == hotkey) return fail("the hotkey is already registered");
    auto* gdk_display = gdk_display_get_default();
    auto* display = static_cast<Display*>(display_);
    const ::Window root = DefaultRootWindow(display);
    // XGrabKey only queues a request; a refusal arrives later as an X error, which GDK would treat
    // as fatal outside a trap. Popping the trap waits for the server and returns the error code.
    gdk_x11_display_error_trap_push(gdk_display);
    for (unsigned variant : kLockVariants)
      XGrabKey(display, hotkey.key, hotkey.modifiers | variant, root, False, GrabModeAsync, GrabModeAsync);
    const int error = gdk_x11_display_error_trap_pop(gdk_display);
    if (error != 0) {
      // Some variants may have been granted before another was refused, so all four are released;
      // releasing one that was not granted has no effect. The hotkey then stays out of
      // registered_.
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
    // The list is the record of what to release, so it is cleared only after this loop.
    for (const auto& hotkey : registered_)
      for (unsigned variant : kLockVariants) XUngrabKey(display, hotkey.key, hotkey.modifiers | variant, root);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    registered_.clear();
    // A key held now keeps its entry: X still sends its release to us (the grab that its
    // press started lasts until then), and that release must still end a hold dictation.
    return true;
  });
  if (!done) return std::move(done).take_error();
  return {};
}

// Tells whether the hotkey is registered, not whether its key is down; held_ keeps track of that.
bool X11Hotkeys::holds(const ParsedHotkey& hotkey) const {
  for (const auto& r : registered_)
    if (r == hotkey) return true;
  return false;
}

void X11Hotkeys::on_key(bool press, unsigned keycode, unsigned state) {
  auto& handler = backend_.app().services().on_hotkey;
  if (press) {
    // A held key repeats its press; only the first one counts.
    for (const auto& [code, hotkey] : held_)
      if (code == keycode) return;
    // The match is exact: Ctrl+Shift+KeyA with NumLock on arrives as 4 + 1 + 16 = 21 and masks to
    // 5, which fits that hotkey but not Ctrl+KeyA.
    const unsigned modifiers = state & kModifierMask;
    for (const auto& hotkey : registered_) {
      if (hotkey.key != keycode || hotkey.modifiers != modifiers) continue;
      // Recorded even when no handler is set, so that repeats are dropped and the release finds
      // its entry.
      held_.emplace_back(keycode, hotkey);
      if (handler) handler(backend_.app(), hotkey, HotkeyState::pressed);
      return;
    }
    return;
  }
  // A release matches its press by key code, whichever modifier went up first.
  for (auto it = held_.begin(); it != held_.end(); ++it) {
    if (it->first != keycode) continue;
    // Copied because erasing destroys the element, and the handler still needs the hotkey.
    const ParsedHotkey hotkey = it->second;
    held_.erase(it);
    if (handler) handler(backend_.app(), hotkey, HotkeyState::released);
    return;
  }
}

}  // namespace velmora::shell
