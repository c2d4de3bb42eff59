#pragma once
// Loading and saving the Settings record under the key "settings" of the store file.
// The store (or its path) is passed in, so this works without the application object.
#include <filesystem>

#include "apps/desktop/settings/settings.hpp"
#include "core/common/result.hpp"

namespace velmora::settings {

inline constexpr const char* kStoreFileName = "settings.json";
inline constexpr const char* kSettingsKey = "settings";

// `data_folder`/settings.json
std::filesystem::path store_file_in(const std::filesystem::path& data_folder);

// The record to start with. Never fails: a missing, unreadable or malformed store or
// value gives the defaults. The legacy `mode` is migrated; nothing is written back.
Settings load_settings(const std::filesystem::path& store_file);

// Replaces the stored record, keeping the store's other keys. Errors read
// "settings: {}". A stored value that no longer reads is kept beside the store first.
Status store_settings(const std::filesystem::path& store_file, const Settings& settings);

}  // namespace velmora::settings
