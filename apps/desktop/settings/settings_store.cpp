#include "apps/desktop/settings/settings_store.hpp"

#include <exception>

#include "apps/desktop/settings/settings_json.hpp"
#include "shell/kv_store.hpp"

namespace velmora::settings {

std::filesystem::path store_file_in(const std::filesystem::path& data_folder) {
  return data_folder / kStoreFileName;
}

Settings load_settings(const std::filesystem::path& store_file) {
  Settings loaded = default_settings();
  if (auto store = shell::KvStore::open(store_file)) {
    if (auto value = store->get(kSettingsKey)) {
      if (auto read = read_stored_settings(std::move(*value))) loaded = std::move(read).value();
    }
  }
  migrate_settings(loaded);
  return loaded;
}

Status store_settings(const std::filesystem::path& store_file, const Settings& settings) {
  try {
    auto store = shell::KvStore::open(store_file);
    if (!store) return fail("settings: " + store.error());
    // The record we replace did not read at start-up, so the user's own values are only
    // in the file: keep a copy of it before they are overwritten.
    if (auto old = store->get(kSettingsKey); old && !read_stored_settings(std::move(*old))) {
      if (auto kept = shell::keep_aside(store_file); !kept) return fail("settings: " + kept.error());
    }
    store->set(kSettingsKey, to_json_value(settings));
    if (auto saved = store->save(); !saved) return fail("settings: " + saved.error());
    return {};
  } catch (const std::exception& e) {
    return fail(std::string("settings: ") + e.what());
  }
}

}  // namespace velmora::settings
