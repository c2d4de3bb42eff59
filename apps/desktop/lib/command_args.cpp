/*
 * Looks up one key in a command's argument object and returns it in the wanted type, or fails with
 * a text that names the command and the key. The typed readers share find for the lookup,
 * invalid_type to describe what was found instead, and invalid_args to wrap that description. They
 * keep no state and do not change the arguments.
 */
#include "apps/desktop/lib/command_args.hpp"

#include "core/unicode/unicode.hpp"

namespace velmora::lib::args {
namespace {

constexpr std::size_t kQuotedLimit = 64;  // bytes of a string quoted in a message

// Cuts only at the start of a code point, so no character is split: end trails pos and stops at
// the last start that is at most 64. Thirty 3-byte characters (90 bytes) are cut at byte 63, which
// keeps 21 of them.
std::string quoted(const std::string& text) {
  if (text.size() <= kQuotedLimit) return "\"" + text + "\"";
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size() && pos <= kQuotedLimit;) {
    end = pos;
    unicode::next_code_point(text, pos);
  }
  return "\"" + unicode::to_valid_utf8(text.substr(0, end)) + "…\"";
}

const nlohmann::json* find(const nlohmann::json& args, std::string_view key) {
  // Arguments that are not an object count as having no keys, so the caller reports a missing key.
  // The returned pointer refers into args and is valid no longer than args is.
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  if (it == args.end()) return nullptr;
  return &*it;
}

}  // namespace

std::string missing_key(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_args(std::string_view command, std::string_view key, std::string_view message) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(message);
}

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  std::string found;
  switch (value.type()) {
    case nlohmann::json::value_t::null: found = "null"; break;
    case nlohmann::json::value_t::boolean: found = std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`"; break;
    // The JSON library stores non-negative and negative parsed integers under different types;
    // both get the same wording.
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: found = "integer `" + value.dump() + "`"; break;
    case nlohmann::json::value_t::number_float: found = "floating point `" + value.dump() + "`"; break;
    case nlohmann::json::value_t::string: found = "string " + quoted(value.get_ref<const std::string&>()); break;
    case nlohmann::json::value_t::array: found = "sequence"; break;
    case nlohmann::json::value_t::object: found = "map"; break;
    default: found = "value"; break;
  }
  return "invalid type: " + found + ", expected " + std::string(expected);
}

// Checks presence alone: a null value passes, and judging the type is left to the caller. The
// result borrows from args and must not outlive it.
Result<const nlohmann::json*> value(const nlohmann::json& args, std::string_view command, std::string_view key) {
  const auto* found = find(args, key);
  if (!found) return fail(missing_key(command, key));
  return found;
}

Result<std::string> text(const nlohmann::json& args, std::string_view command, std::string_view key) {
  const auto* found = find(args, key);
  if (!found) return fail(missing_key(command, key));
  if (!found->is_string()) return fail(invalid_args(command, key, invalid_type(*found, "a string")));
  return found->get<std::string>();
}

Result<bool> boolean(const nlohmann::json& args, std::string_view command, std::string_view key) {
  const auto* found = find(args, key);
  if (!found) return fail(missing_key(command, key));
  if (!found->is_boolean()) return fail(invalid_args(command, key, invalid_type(*found, "a boolean")));
  return found->get<bool>();
}

Result<std::optional<std::string>> optional_text(const nlohmann::json& args, std::string_view command,
                                                 std::string_view key) {
  const auto* found = find(args, key);
  if (!found || found->is_null()) return std::optional<std::string>{};
  // Only a missing key or null means none; a number, for example, is still refused instead of
  // being taken for an omitted argument.
  if (!found->is_string()) return fail(invalid_args(command, key, invalid_type(*found, "a string")));
  return std::optional<std::string>(found->get<std::string>());
}

}  // namespace velmora::lib::args
