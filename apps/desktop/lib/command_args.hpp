#pragma once
// Reading a command's arguments from the page's argument object, with the shell's texts for a
// missing key and a value of the wrong JSON type.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/common/result.hpp"

namespace velmora::lib::args {

std::string missing_key(std::string_view command, std::string_view key);
// "invalid args `{key}` for command `{command}`: {message}"
std::string invalid_args(std::string_view command, std::string_view key, std::string_view message);
// The JSON reader's message for a value of another type: "invalid type: integer `5`, expected a
// string". Long strings are cut in the message.
std::string invalid_type(const nlohmann::json& value, std::string_view expected);

// A required argument: a missing key and a value of another type (null included) are refused
// with the texts above.
Result<std::string> text(const nlohmann::json& args, std::string_view command, std::string_view key);
Result<bool> boolean(const nlohmann::json& args, std::string_view command, std::string_view key);
Result<const nlohmann::json*> value(const nlohmann::json& args, std::string_view command, std::string_view key);
// An optional text: missing and null both give none.
Result<std::optional<std::string>> optional_text(const nlohmann::json& args, std::string_view command,
                                                 std::string_view key);

}  // namespace velmora::lib::args
