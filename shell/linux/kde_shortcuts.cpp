/*
 * Registers hotkeys with KDE's global shortcut service over D-Bus and turns its signals into
 * hotkey events. A hotkey is converted to a Qt key code, announced as an action whose id is the
 * hotkey's text, and given its keys; the signals name that action, so on_signal parses the id back
 * into the hotkey. The desktop may bind the action to other keys than the ones asked for, and the
 * hotkey still works. registered_ and held_down_ are used on the main thread, where the signals
 * arrive too.
 */
#include "shell/linux/kde_shortcuts.hpp"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include <gdk/gdk.h>

#include "shell/linux/backend.hpp"
#include "shell/linux/portal_hotkeys.hpp"
#include "shell/log.hpp"

namespace velmora::shell {
namespace {

constexpr std::string_view kLog = "mirel_lib";
constexpr const char* kService = "org.kde.kglobalaccel";
constexpr const char* kPath = "/kglobalaccel";
constexpr const char* kInterface = "org.kde.KGlobalAccel";
constexpr const char* kComponentInterface = "org.kde.kglobalaccel.Component";
// Each call blocks the main thread for up to this long. A registration makes three calls, so it
// can take 15 seconds at worst.
constexpr int kCallLimitMs = 5000;

// Qt's modifier bits and the codes of its keys that are no characters.
constexpr std::int32_t kShift = 0x02000000, kCtrl = 0x04000000, kAlt = 0x08000000, kMeta = 0x10000000,
                       kKeypad = 0x20000000;
struct NamedKey {
  const char* keysym;
  std::int32_t code;
};
// Read in both directions. Where two names share a code, qt_key_text takes the first, so
// 0x01000016 is written as "Prior" and not as "Page_Up".
constexpr NamedKey kNamedKeys[] = {
    {"Escape", 0x01000000}, {"Tab", 0x01000001},    {"BackSpace", 0x01000003}, {"Return", 0x01000004},
    {"KP_Enter", 0x01000005}, {"Insert", 0x01000006}, {"Delete", 0x01000007},  {"Pause", 0x01000008},
    {"Print", 0x01000009},  {"Home", 0x01000010},   {"End", 0x01000011},       {"Left", 0x01000012},
    {"Up", 0x01000013},     {"Right", 0x01000014},  {"Down", 0x01000015},      {"Prior", 0x01000016},
    {"Page_Up", 0x01000016}, {"Next", 0x01000017},  {"Page_Down", 0x01000017},
};

// Qt key codes are C++ ints: flags of 0x10000000 and below fit, so the sign never matters.
GVariant* keys_variant(std::int32_t key) {
  // The result is a floating reference that the g_variant_new around it takes over, so each call
  // needs a freshly built one.
  GVariantBuilder keys;
  g_variant_builder_init(&keys, G_VARIANT_TYPE("ai"));
  g_variant_builder_add(&keys, "i", key);
  return g_variant_builder_end(&keys);
}

}  // namespace

// Ctrl+Alt with the keysym "space" gives 0x04000000 | 0x08000000 | 0x20 = 0x0C000020. The result 0
// means that there is no code for the key.
std::int32_t qt_key(const KeyTrigger& trigger) {
  std::int32_t key = 0;
  for (const auto& named : kNamedKeys)
    if (trigger.keysym == named.keysym) key = named.code;
  // A lone "F" is too short for this branch and falls through to the character keys.
  if (!key && trigger.keysym.size() >= 2 && trigger.keysym[0] == 'F') {
    const int n = std::atoi(trigger.keysym.c_str() + 1);
    // Rebuilding the name rejects what atoi lets pass, such as "F05" or "F5x". F5 becomes
    // 0x01000034.
    if (n >= 1 && n <= 35 && trigger.keysym == "F" + std::to_string(n)) key = 0x01000030 + n - 1;
  }
  if (!key) {
    // A character key is its upper-case character.
    const gunichar c = gdk_keyval_to_unicode(gdk_keyval_from_name(trigger.keysym.c_str()));
    // Control characters and delete are no character keys; a keysym without a character gives 0
    // and fails here as well.
    if (c >= 0x20 && c != 0x7f) key = static_cast<std::int32_t>(g_unichar_toupper(c));
  }
  // Must come before the modifiers, which would turn an unknown key into a code other than 0.
  if (!key) return 0;
  if (trigger.ctrl) key |= kCtrl;
  if (trigger.alt) key |= kAlt;
  if (trigger.shift) key |= kShift;
  if (trigger.super) key |= kMeta;
  return key;
}

// The reverse of qt_key, for the log: 0x0C000020 becomes "Ctrl+Alt+Space".
std::string qt_key_text(std::int32_t key) {
  // In the order Qt writes them.
  constexpr std::pair<std::int32_t, const char*> kModifiers[] = {
      {kMeta, "Meta+"}, {kCtrl, "Ctrl+"}, {kAlt, "Alt+"}, {kShift, "Shift+"}};
  std::string text;
  for (const auto& [bit, name] : kModifiers)
    if (key & bit) text += name;
  // The keypad bit is removed without a text of its own, so a keypad digit reads like the plain
  // one.
  const std::int32_t code = key & ~(kMeta | kCtrl | kAlt | kShift | kKeypad);
  if (code >= 0x01000030 && code < 0x01000030 + 35) return text + "F" + std::to_string(code - 0x01000030 + 1);
  for (const auto& named : kNamedKeys)
    if (named.code == code) return text + named.keysym;
  if (code == ' ') return text + "Space";
  if (code > ' ' && code < 0x01000000) {
    // g_unichar_to_utf8 writes no terminator. A code below 0x01000000 takes at most five bytes, so
    // the sixth stays zero and ends the text.
    char utf8[6] = {};
    g_unichar_to_utf8(static_cast<gunichar>(code), utf8);
    return text + utf8;
  }
  // A code with no name here still shows up, as a decimal number.
  return text + std::to_string(code);
}

bool kde_shortcuts_present() {
  glib::GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return false;
  // Asks the bus itself who owns the name, which does not start the service. A missing bus, an
  // error or no answer within two seconds all count as not present.
  GVariant* reply = g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kService),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

KdeShortcuts::KdeShortcuts(Backend& backend, std::string component, std::string product_name)
    : backend_(backend), component_(std::move(component)), product_(std::move(product_name)) {
  bus_ = glib::GObjectPtr<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  // Without a bus the object still exists, but register_hotkey refuses each hotkey, so registered_
  // stays empty.
  if (!bus_) return;
  // On the main context: the events reach the handler on the main thread.
  signals_ = glib::BusSubscription(
      bus_.get(), kService, kComponentInterface, nullptr, nullptr,
      +[](GDBusConnection*, const char*, const char*, const char*, const char* signal, GVariant* parameters,
          gpointer self) { static_cast<KdeShortcuts*>(self)->on_signal(signal, parameters); },
      this);
}

KdeShortcuts::~KdeShortcuts() = default;

GVariant* KdeShortcuts::action_id(const ParsedHotkey& hotkey) const {
  // Component and action, each by its id and by the name the desktop's settings show.
  const std::string text = hotkey_text(hotkey);
  const std::string friendly = product_ + " " + text;
  const char* parts[] = {component_.c_str(), text.c_str(), product_.c_str(), friendly.c_str()};
  // The strings are copied into the variant, so the locals may go. It is floating like the one of
  // keys_variant, and is built anew for each call.
  return g_variant_new_strv(parts, 4);
}

Status KdeShortcuts::register_hotkey(const ParsedHotkey& hotkey) {
  return on_main_thread(backend_, [this, hotkey]() -> Status {
    if (!bus_) return fail("no session bus for KDE's global shortcuts");
    if (holds(hotkey)) return fail("the hotkey is already registered");
    auto trigger = key_trigger(hotkey);
    if (!trigger) return std::move(trigger).take_error();
    const std::int32_t key = qt_key(trigger.value());
    if (!key) return fail("KDE's global shortcuts have no key for " + hotkey_text(hotkey));
    GErrorPtr error;
    // The action has to be known to the service before keys can be set for it.
    GVariant* done = g_dbus_connection_call_sync(bus_.get(), kService, kPath, kInterface, "doRegister",
                                                 g_variant_new("(@as)", action_id(hotkey)), nullptr,
                                                 G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, nullptr, error.out());
    if (!done) return fail(error.message());
    g_variant_unref(done);
    // Our keys are the action's default. The keys in effect are the desktop's: ours for an
    // action it does not know yet, otherwise what it keeps for the action, which may be keys
    // the user gave it in the desktop's settings. The answer holds those keys, none when
    // another program has ours.
    constexpr guint32 kIsDefault = 1, kSetPresent = 2;
    // Sets the default alone; its answer is dropped because the keys in effect come from the
    // second call.
    GVariant* defaulted = g_dbus_connection_call_sync(
        bus_.get(), kService, kPath, kInterface, "setShortcut",
        g_variant_new("(@as@aiu)", action_id(hotkey), keys_variant(key), kIsDefault), G_VARIANT_TYPE("(ai)"),
        G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, nullptr, error.out());
    if (!defaulted) return fail(error.message());
    g_variant_unref(defaulted);
    GVariant* answer = g_dbus_connection_call_sync(
        bus_.get(), kService, kPath, kInterface, "setShortcut",
        g_variant_new("(@as@aiu)", action_id(hotkey), keys_variant(key), kSetPresent), G_VARIANT_TYPE("(ai)"),
        G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, nullptr, error.out());
    if (!answer) return fail(error.message());
    GVariant* keys = g_variant_get_child_value(answer, 0);
    gsize n = 0;
    const auto* taken = static_cast<const gint32*>(g_variant_get_fixed_array(keys, &n, sizeof(gint32)));
    // The array points into `keys`, so it is copied before the variants are released.
    std::vector<std::int32_t> held(taken, taken + n);
    g_variant_unref(keys);
    g_variant_unref(answer);
    // A 0 stands for no key. An answer of {0} thus becomes empty and fails as not bound, while
    // {key, 0} equals {key} and logs nothing.
    held.erase(std::remove(held.begin(), held.end(), 0), held.end());
    if (held.empty()) return fail(kNotBound);
    // Other keys are no failure, as the signals carry the action and not the keys.
    if (held != std::vector<std::int32_t>{key}) {
      std::string texts;
      for (const std::int32_t k : held) texts += (texts.empty() ? "" : ", ") + qt_key_text(k);
      log::info(kLog, "hotkey {}: the desktop binds it to {}", hotkey_text(hotkey), texts);
    }
    // Comes last, so a hotkey whose registration failed is not held and its signals are ignored.
    registered_.push_back(hotkey);
    return {};
  });
}

void KdeShortcuts::deactivate_all() {
  // An inactive action keeps its keys in the desktop's settings but no longer holds them.
  for (const auto& hotkey : registered_) {
    // bus_ is set whenever there is something to loop over, since registering requires it. A
    // failed call is passed over so that the remaining hotkeys are still released.
    GVariant* done = g_dbus_connection_call_sync(bus_.get(), kService, kPath, kInterface, "setInactive",
                                                 g_variant_new("(@as)", action_id(hotkey)), nullptr,
                                                 G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, nullptr, nullptr);
    if (done) g_variant_unref(done);
  }
  registered_.clear();
  // Once a hotkey is unregistered its release is ignored, so a mark left here would swallow the
  // first press after it is registered again.
  held_down_.clear();
}

Status KdeShortcuts::unregister_all() {
  return on_main_thread(backend_, [this]() -> Status {
    deactivate_all();
    return {};
  });
}

// Makes its calls directly, so it has to run on the main thread.
void KdeShortcuts::release_at_quit() { deactivate_all(); }

bool KdeShortcuts::holds(const ParsedHotkey& hotkey) const {
  return std::find(registered_.begin(), registered_.end(), hotkey) != registered_.end();
}

void KdeShortcuts::on_signal(const char* signal, GVariant* parameters) {
  const bool pressed = std::strcmp(signal, "globalShortcutPressed") == 0;
  if (!pressed && std::strcmp(signal, "globalShortcutReleased") != 0) return;
  // Checked first because g_variant_get requires the format to match the value's type.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssx)"))) return;
  const char* component = nullptr;
  const char* action = nullptr;
  // Both texts point into `parameters`; the third value is skipped.
  g_variant_get(parameters, "(&s&sx)", &component, &action, nullptr);
  // The subscription names no component, so signals for other programs' shortcuts arrive as well.
  if (component_ != component) return;
  auto parsed = parse_hotkey_text(action);
  if (!parsed || !holds(parsed.value())) return;
  // KWin repeats the press while the keys are held: only the first one counts.
  const auto down = std::find(held_down_.begin(), held_down_.end(), parsed.value());
  // Press, press, release reaches the handler as one press and one release.
  if (pressed && down != held_down_.end()) return;
  if (pressed)
    held_down_.push_back(parsed.value());
  else if (down != held_down_.end())
    held_down_.erase(down);
  // A release is passed on even when no press was recorded for it.
  auto& handler = backend_.app().services().on_hotkey;
  if (handler) handler(backend_.app(), parsed.value(), pressed ? HotkeyState::pressed : HotkeyState::released);
}

}  // namespace velmora::shell
