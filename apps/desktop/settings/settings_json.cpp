/*
 * Converts Settings to JSON and back. Writing goes through one template, build, for both JSON
 * types. Reading goes through Read, whose field tables pair each key with a function that checks
 * the type and fills the member; the first failure ends the read with a message. Settings may come
 * as an object or as an array in table order, and fields that are left out keep their defaults,
 * whereas the records inside its lists need all their fields.
 */
#include "apps/desktop/settings/settings_json.hpp"

#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/unicode/unicode.hpp"

namespace velmora::settings {

using nlohmann::json;
using nlohmann::ordered_json;

const char* mode_text(Mode mode) { return mode == Mode::Toggle ? "toggle" : "hold"; }

// ---- writers ----

namespace {

// The insertion order below shows only with ordered_json, which keeps it; plain json sorts its
// keys. Each key must match a name in settings_fields, or the value is ignored when read back.
template <class J>
J build(const Settings& s) {
  J rules = J::array();
  for (const auto& rule : s.appRules) {
    J entry = J::object();
    entry["id"] = rule.id;
    entry["name"] = rule.name;
    entry["enter"] = rule.enter;
    rules.push_back(std::move(entry));
  }
  J recent = J::array();
  for (const auto& app : s.recentApps) {
    J entry = J::object();
    entry["id"] = app.id;
    entry["name"] = app.name;
    recent.push_back(std::move(entry));
  }
  J out = J::object();
  out["onboarded"] = s.onboarded;
  out["hotkey"] = s.hotkey;
  out["toggleKey"] = s.toggleKey;
  out["mode"] = mode_text(s.mode);
  // No chosen microphone is written as null, which optional_string reads back as an empty
  // optional.
  out["microphone"] = s.microphone ? J(*s.microphone) : J(nullptr);
  out["language"] = s.language;
  out["uiLanguage"] = s.uiLanguage;
  out["correct"] = s.correct;
  out["provider"] = s.provider;
  out["aiModel"] = s.aiModel;
  out["aiAddress"] = s.aiAddress;
  out["enterDefault"] = s.enterDefault;
  out["appRules"] = std::move(rules);
  out["flipKey"] = s.flipKey;
  out["feedbackKey"] = s.feedbackKey;
  out["model"] = s.model;
  out["launchAtLogin"] = s.launchAtLogin;
  out["recentApps"] = std::move(recent);
  out["words"] = s.words;
  out["disabledLists"] = s.disabledLists;
  out["disabledTerms"] = s.disabledTerms;
  return out;
}

}  // namespace

ordered_json to_ordered_json(const Settings& settings) { return build<ordered_json>(settings); }

std::string to_json_text(const Settings& settings) {
  // Texts can hold bytes that are not UTF-8 (an executable's file name, say): replace
  // them rather than fail.
  return to_ordered_json(settings).dump(-1, ' ', false, json::error_handler_t::replace);
}

json to_json_value(const Settings& settings) { return build<json>(settings); }

// ---- readers ----

namespace {

// How a value that was not wanted is named in an error.
std::string unexpected(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case json::value_t::string:
      // The default error handler throws on bytes that are not UTF-8; replacing them keeps a bad
      // text from turning the error message into an exception.
      return "string " + v.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

Error invalid_type(const json& v, std::string_view expected) {
  return fail("invalid type: " + unexpected(v) + ", expected " + std::string(expected));
}
Error invalid_value(const json& v, std::string_view expected) {
  return fail("invalid value: " + unexpected(v) + ", expected " + std::string(expected));
}
Error invalid_length(std::size_t length, std::string_view expected) {
  return fail("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}
Error missing_field(std::string_view name) { return fail("missing field `" + std::string(name) + "`"); }

// Follows "expected" in the message for an array that is too long: "invalid length 4, expected
// fewer elements in array".
constexpr std::string_view kTooMany = "fewer elements in array";

// J is `json` (texts may be moved out) or `const json` (texts are copied).
template <class J>
struct Read {
  // Moving leaves the string inside the JSON value unspecified, so with a mutable J each text can
  // be read only once.
  static std::string text(J& v) {
    if constexpr (std::is_const_v<J>) {
      return v.template get_ref<const std::string&>();
    } else {
      return std::move(v.template get_ref<std::string&>());
    }
  }

  static Status boolean(J& v, bool& out) {
    if (!v.is_boolean()) return invalid_type(v, "a boolean");
    out = v.template get<bool>();
    return {};
  }

  static Status string(J& v, std::string& out) {
    if (!v.is_string()) return invalid_type(v, "a string");
    out = text(v);
    return {};
  }

  static Status optional_string(J& v, std::optional<std::string>& out) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    std::string value;
    if (auto status = string(v, value); !status) return status;
    out = std::move(value);
    return {};
  }

  // The caller must have made sure that v is a string, as get_ref throws on another type.
  static Status variant_name(J& v, Mode& out) {
    const auto& name = v.template get_ref<const std::string&>();
    if (name == "hold") {
      out = Mode::Hold;
    } else if (name == "toggle") {
      out = Mode::Toggle;
    } else {
      return fail("unknown variant `" + unicode::to_valid_utf8(name) + "`, expected `hold` or `toggle`");
    }
    return {};
  }

  // Takes "toggle" or the single-key form {"toggle": null}. A value other than null under the key
  // is refused, and so is an object with no key or several. The mode is returned as stored;
  // migrate_settings is not applied here.
  static Status mode(J& v, Mode& out) {
    if (v.is_string()) return variant_name(v, out);
    if (v.is_object()) {
      if (v.size() != 1) return invalid_value(v, "map with a single key");
      auto entry = v.begin();
      // Object keys are plain strings, so the key is wrapped in a JSON value to go through the
      // same name check. It is const, hence the const reader.
      const json key = entry.key();
      if (auto status = Read<const json>::variant_name(key, out); !status) return status;
      if (!entry.value().is_null()) return invalid_type(entry.value(), "unit variant");
      return {};
    }
    return invalid_type(v, "string or map");
  }

  template <class T, class Element>
  static Status list(J& v, std::vector<T>& out, Element element) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    // Items are collected aside, so a bad one leaves `out` as it was. On success the old contents
    // are replaced, not added to: an empty array clears the default app rules, while a missing key
    // keeps them.
    std::vector<T> items;
    items.reserve(v.size());
    for (auto& item : v) {
      T value{};
      if (auto status = element(item, value); !status) return status;
      items.push_back(std::move(value));
    }
    out = std::move(items);
    return {};
  }

  static Status string_list(J& v, std::vector<std::string>& out) { return list(v, out, &Read::string); }

  // A record of N required fields, read from an object or an array of N values.
  template <class T, std::size_t N>
  using Fields = std::array<std::pair<std::string_view, Status (*)(J&, T&)>, N>;

  // Reads into a fresh T and hands it over only when all N fields were read, so a failure never
  // leaves a half-filled record in `out`.
  template <class T, std::size_t N>
  static Status record(J& v, T& out, const Fields<T, N>& fields, std::string_view name,
                       std::string_view with_elements) {
    T value{};
    if (v.is_object()) {
      std::array<bool, N> seen{};
      for (auto entry = v.begin(); entry != v.end(); ++entry) {
        for (std::size_t i = 0; i < N; ++i) {
          // A key that matches no field falls through the inner loop and is ignored.
          if (entry.key() != fields[i].first) continue;
          if (auto status = fields[i].second(entry.value(), value); !status) return status;
          seen[i] = true;
          break;
        }
      }
      // Checked in table order, so the first absent field is the one named: {"name": "kitty"} as
      // an AppRule reports `id`, although `enter` is missing too.
      for (std::size_t i = 0; i < N; ++i) {
        if (!seen[i]) return missing_field(fields[i].first);
      }
    } else if (v.is_array()) {
      // Elements are read before the length is judged, so a wrong type is reported ahead of a
      // wrong length. For AppRule, ["kitty", "kitty"] reads both texts and then fails with
      // "invalid length 2, expected struct AppRule with 3 elements", while [1] fails on the
      // integer.
      const std::size_t count = std::min(v.size(), N);
      for (std::size_t i = 0; i < count; ++i) {
        if (auto status = fields[i].second(v[i], value); !status) return status;
      }
      if (v.size() < N) return invalid_length(v.size(), with_elements);
      if (v.size() > N) return invalid_length(v.size(), kTooMany);
    } else {
      return invalid_type(v, name);
    }
    out = std::move(value);
    return {};
  }

  static Status app_rule(J& v, AppRule& out) {
    static const Fields<AppRule, 3> fields = {{
        {"id", [](J& f, AppRule& r) { return string(f, r.id); }},
        {"name", [](J& f, AppRule& r) { return string(f, r.name); }},
        {"enter", [](J& f, AppRule& r) { return boolean(f, r.enter); }},
    }};
    return record(v, out, fields, "struct AppRule", "struct AppRule with 3 elements");
  }

  static Status front_app(J& v, FrontApp& out) {
    static const Fields<FrontApp, 2> fields = {{
        {"id", [](J& f, FrontApp& a) { return string(f, a.id); }},
        {"name", [](J& f, FrontApp& a) { return string(f, a.name); }},
    }};
    return record(v, out, fields, "struct FrontApp", "struct FrontApp with 2 elements");
  }

  using SettingsField = Status (*)(J&, Settings&);

  // Declaration order: the order of the array form.
  static const std::array<std::pair<std::string_view, SettingsField>, 21>& settings_fields() {
    // The position of an entry is its index in the array form, so inserting one in the middle
    // shifts the meaning of arrays already written. The size must grow with the table: with fewer
    // entries than the size, the rest would hold null function pointers that the array form would
    // call.
    static const std::array<std::pair<std::string_view, SettingsField>, 21> fields = {{
        {"onboarded", [](J& f, Settings& s) { return boolean(f, s.onboarded); }},
        {"hotkey", [](J& f, Settings& s) { return string(f, s.hotkey); }},
        {"toggleKey", [](J& f, Settings& s) { return string(f, s.toggleKey); }},
        {"mode", [](J& f, Settings& s) { return mode(f, s.mode); }},
        {"microphone", [](J& f, Settings& s) { return optional_string(f, s.microphone); }},
        {"language", [](J& f, Settings& s) { return string(f, s.language); }},
        {"uiLanguage", [](J& f, Settings& s) { return string(f, s.uiLanguage); }},
        {"correct", [](J& f, Settings& s) { return boolean(f, s.correct); }},
        {"provider", [](J& f, Settings& s) { return string(f, s.provider); }},
        {"aiModel", [](J& f, Settings& s) { return string(f, s.aiModel); }},
        {"aiAddress", [](J& f, Settings& s) { return string(f, s.aiAddress); }},
        {"enterDefault", [](J& f, Settings& s) { return boolean(f, s.enterDefault); }},
        {"appRules", [](J& f, Settings& s) { return list(f, s.appRules, &Read::app_rule); }},
        {"flipKey", [](J& f, Settings& s) { return string(f, s.flipKey); }},
        {"feedbackKey", [](J& f, Settings& s) { return string(f, s.feedbackKey); }},
        {"model", [](J& f, Settings& s) { return string(f, s.model); }},
        {"launchAtLogin", [](J& f, Settings& s) { return boolean(f, s.launchAtLogin); }},
        {"recentApps", [](J& f, Settings& s) { return list(f, s.recentApps, &Read::front_app); }},
        {"words", [](J& f, Settings& s) { return string_list(f, s.words); }},
        {"disabledLists", [](J& f, Settings& s) { return string_list(f, s.disabledLists); }},
        {"disabledTerms", [](J& f, Settings& s) { return string_list(f, s.disabledTerms); }},
    }};
    return fields;
  }

  // Works on a local value, so an error returns no partly read settings. A field that is present
  // but of the wrong type fails the whole read; it does not fall back to its default.
  static Result<Settings> settings(J& v) {
    const auto& fields = settings_fields();
    // Fields the input lacks keep these defaults, one by one.
    Settings s = default_settings();
    if (v.is_object()) {
      for (auto entry = v.begin(); entry != v.end(); ++entry) {
        // Unknown keys match nothing and are skipped, so settings holding additional fields can
        // still be read.
        for (const auto& [name, read] : fields) {
          if (entry.key() != name) continue;
          if (auto status = read(entry.value(), s); !status) return std::move(status).take_error();
          break;
        }
      }
    } else if (v.is_array()) {
      // Unlike a record, a short array is accepted: [true, "Ctrl+KeyD"] sets onboarded and hotkey,
      // and the other 19 fields keep their defaults. Only more than 21 values is a length error.
      const std::size_t count = std::min(v.size(), fields.size());
      for (std::size_t i = 0; i < count; ++i) {
        if (auto status = fields[i].second(v[i], s); !status) return std::move(status).take_error();
      }
      if (v.size() > fields.size()) return invalid_length(v.size(), kTooMany);
    } else {
      return invalid_type(v, "struct Settings");
    }
    return s;
  }
};

}  // namespace

// Takes its own copy of the value, so the reader may move texts out of it; a caller that is done
// with its JSON can move it in and avoid copying them.
Result<Settings> read_stored_settings(json value) { return Read<json>::settings(value); }

// The argument stays with the caller, so the const reader copies each text and leaves the value
// unchanged.
Result<Settings> read_settings_argument(const json& value) { return Read<const json>::settings(value); }

}  // namespace velmora::settings
