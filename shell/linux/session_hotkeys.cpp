/*
 * Runs a service's job on the main thread, and turns a parsed hotkey, which holds X masks and a
 * hardware key code, into modifier flags and a key name.
 */
#include "shell/linux/session_hotkeys.hpp"

#include <gdk/gdk.h>
#include <X11/X.h>

#include <fmt/format.h>

#include "shell/devices/linux/gobject_ptr.hpp"
#include "shell/linux/backend.hpp"

namespace velmora::shell {

Status on_main_thread(Backend& backend, std::function<Status()> job) {
  auto answer = backend.app().call_on_main_thread<Status>(std::move(job), std::chrono::seconds(2));
  if (!answer) return fail("the main thread did not answer");
  return std::move(*answer);
}

Result<KeyTrigger> key_trigger(const ParsedHotkey& hotkey) {
  KeyTrigger trigger;
  trigger.ctrl = hotkey.modifiers & ControlMask;
  trigger.alt = hotkey.modifiers & Mod1Mask;
  trigger.shift = hotkey.modifiers & ShiftMask;
  trigger.super = hotkey.modifiers & Mod4Mask;
  auto* display = gdk_display_get_default();
  auto* keymap = display ? gdk_keymap_get_for_display(display) : nullptr;
  GdkKeymapKey* keys = nullptr;
  guint* keyvals = nullptr;
  gint n = 0;
  // Without a display n stays 0, so the loop is skipped and the call fails below. GDK allocates
  // both arrays for the caller, hence the two owners.
  if (keymap) gdk_keymap_get_entries_for_keycode(keymap, hotkey.key, &keys, &keyvals, &n);
  glib::GFree<GdkKeymapKey> keys_owned(keys);
  glib::GFree<guint> keyvals_owned(keyvals);
  // The key's own symbol: first group, unshifted.
  for (gint i = 0; i < n; ++i) {
    // Ctrl+Shift+A thus gives shift = true with the keysym "a", not the "A" of level 1.
    if (keys[i].group != 0 || keys[i].level != 0) continue;
    if (const char* name = gdk_keyval_name(keyvals[i])) {
      trigger.keysym = name;
      return trigger;
    }
  }
  return fail(fmt::format("the keyboard layout has no key name for {}", hotkey_text(hotkey)));
}

}  // namespace velmora::shell
