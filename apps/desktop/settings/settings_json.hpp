#pragma once
// The one JSON form of Settings: writers in field order (text, answers, events) or as a
// sorted value (the store), and two readers with the same rules and error texts.
//
// Readers: an object reads field by field (unknown keys skipped unexamined, missing
// fields from default_settings()); an array reads the fields in declaration order.
// The first error ends the read; no partial record is given.
#include <string>

#include <nlohmann/json.hpp>

#include "apps/desktop/settings/settings.hpp"
#include "core/common/result.hpp"

namespace velmora::settings {

// Compact JSON text, keys in declaration order.
std::string to_json_text(const Settings& settings);
// The same, as a field-ordered value.
nlohmann::ordered_json to_ordered_json(const Settings& settings);
// The stored form: a plain value, keys in byte order.
nlohmann::json to_json_value(const Settings& settings);

// Reads a value this code owns (the store's); may move texts out of it.
Result<Settings> read_stored_settings(nlohmann::json value);
// Reads a value owned by someone else (a page command's argument).
Result<Settings> read_settings_argument(const nlohmann::json& value);

const char* mode_text(Mode mode);  // "hold" / "toggle"

}  // namespace velmora::settings
