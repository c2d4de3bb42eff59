/*
 * Turns each hotkey into a custom keyboard shortcut of the desktop, kept in GSettings as an entry
 * at its own path plus a list of those paths. register_hotkey fills the entry and then lists it;
 * remove_entries undoes both for the paths under our prefix. Since removal goes by the stored list
 * and not by registered_, it also clears listed entries that an earlier run left behind. A press
 * does not come back through this class but through the command the entry runs.
 */
#include "shell/linux/gnome_shortcuts.hpp"

#include <algorithm>

#include <gio/gio.h>

#include "shell/devices/linux/gobject_ptr.hpp"
#include "shell/linux/hotkey_actions.hpp"

namespace velmora::shell {
namespace {

using glib::GObjectPtr;

// The settings of `schema` (at `path` for a relocatable one), or none when the desktop has no such schema.
GObjectPtr<GSettings> settings_for(std::string_view schema, const std::string& path = {}) {
  // The schema is looked up first because GSettings aborts the program when asked for one that is
  // not installed.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return {};
  GSettingsSchema* found = g_settings_schema_source_lookup(source, std::string(schema).c_str(), TRUE);
  if (!found) return {};
  GObjectPtr<GSettings> settings(
      g_settings_new_full(found, nullptr, path.empty() ? nullptr : path.c_str()));
  // The settings object holds its own reference to the schema, so the one from the lookup can go.
  g_settings_schema_unref(found);
  return settings;
}

std::vector<std::string> entry_list(GSettings* media_keys) {
  std::vector<std::string> entries;
  gchar** list = g_settings_get_strv(media_keys, "custom-keybindings");
  for (gchar** p = list; p && *p; ++p) entries.emplace_back(*p);
  g_strfreev(list);
  return entries;
}

void set_entry_list(GSettings* media_keys, const std::vector<std::string>& entries) {
  // The pointers borrow from `entries`, which must stay unchanged until the call returns; the null
  // marks the end of the list.
  std::vector<const char*> list;
  for (const auto& e : entries) list.push_back(e.c_str());
  list.push_back(nullptr);
  g_settings_set_strv(media_keys, "custom-keybindings", list.data());
}

}  // namespace

std::string gnome_accelerator(const KeyTrigger& trigger) {
  std::string text;
  if (trigger.ctrl) text += "<Control>";
  if (trigger.alt) text += "<Alt>";
  if (trigger.shift) text += "<Shift>";
  if (trigger.super) text += "<Super>";
  return text + trigger.keysym;
}

GnomeShortcuts::GnomeShortcuts(Backend& backend, std::string name, std::string identifier, ActionCommand command)
    : backend_(backend), name_(std::move(name)), command_(std::move(command)) {
  // With the identifier "a.b.c" the prefix ends in "a-b-c-", and the first entry's path in
  // "a-b-c-0/".
  std::replace(identifier.begin(), identifier.end(), '.', '-');
  entry_prefix_ = std::string(kCustomKeybindingsPath) + identifier + "-";
}

Status GnomeShortcuts::register_hotkey(const ParsedHotkey& hotkey) {
  return on_main_thread(backend_, [this, hotkey]() -> Status {
    if (holds(hotkey)) return fail("the hotkey is already registered");
    auto media_keys = settings_for(kMediaKeysSchema);
    if (!media_keys) return fail("the desktop has no custom keyboard shortcuts");
    auto trigger = key_trigger(hotkey);
    if (!trigger) return std::move(trigger).take_error();
    // The press is the one method bound here, since the desktop runs nothing on a release.
    const std::string command = command_(kHotkeyPressMethod, hotkey);
    if (command.empty()) return fail("no session bus for the desktop's keyboard shortcuts");
    // Numbered by registration, so a changed hotkey never leaves a stale entry under its old path.
    const std::string path = entry_prefix_ + std::to_string(registered_.size()) + "/";
    auto entry = settings_for(kCustomKeybindingSchema, path);
    if (!entry) return fail("the desktop has no custom keyboard shortcuts");
    const std::string text = hotkey_text(hotkey);
    g_settings_set_string(entry.get(), "name", (name_ + " " + text).c_str());
    g_settings_set_string(entry.get(), "command", command.c_str());
    g_settings_set_string(entry.get(), "binding", gnome_accelerator(trigger.value()).c_str());
    // The path joins the list after the entry has its name, command and binding, so a listed entry
    // is a filled one. A path still listed from an earlier run is not added twice.
    auto entries = entry_list(media_keys.get());
    if (std::find(entries.begin(), entries.end(), path) == entries.end()) entries.push_back(path);
    set_entry_list(media_keys.get(), entries);
    // Waits until the writes are done, as GSettings otherwise stores them in the background.
    g_settings_sync();
    registered_.push_back(hotkey);
    return {};
  });
}

Status GnomeShortcuts::remove_entries() {
  auto media_keys = settings_for(kMediaKeysSchema);
  if (!media_keys) return {};
  auto entries = entry_list(media_keys.get());
  std::vector<std::string> kept;
  for (const auto& path : entries) {
    // Shortcuts of the user and of other programs are carried over in their order.
    if (!path.starts_with(entry_prefix_)) {
      kept.push_back(path);
      continue;
    }
    if (auto entry = settings_for(kCustomKeybindingSchema, path)) {
      for (const char* key : {"name", "command", "binding"}) g_settings_reset(entry.get(), key);
    }
  }
  // The lengths differ exactly when a path was dropped, so without entries of ours the list is not
  // written.
  if (kept.size() != entries.size()) set_entry_list(media_keys.get(), kept);
  g_settings_sync();
  return {};
}

Status GnomeShortcuts::unregister_all() {
  return on_main_thread(backend_, [this]() -> Status {
    // Emptying this also restarts the numbering, so the next registration gets entry 0 again.
    registered_.clear();
    return remove_entries();
  });
}

bool GnomeShortcuts::holds(const ParsedHotkey& hotkey) const {
  return std::find(registered_.begin(), registered_.end(), hotkey) != registered_.end();
}

// Works directly, without on_main_thread, so the caller has to be on the main thread already.
void GnomeShortcuts::release_at_quit() {
  registered_.clear();
  (void)remove_entries();
}

}  // namespace velmora::shell
