#pragma once
// The permission manifests of the shell's command groups and services, and the
// capabilities the program grants its windows, read from the compiled-in data file.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/common/result.hpp"

namespace velmora::config {

struct Permission {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> commands_allowed;
  std::vector<std::string> commands_denied;
  std::optional<std::vector<nlohmann::json>> scope_allowed;
  std::optional<std::vector<nlohmann::json>> scope_denied;
  std::optional<std::vector<std::uint8_t>> platforms;
  std::optional<std::uint64_t> version;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;  // "allow-x" of the same manifest, or "<manifest key>:<id>"
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> permission_sets;
  std::optional<nlohmann::json> global_scope_schema;
};

using ManifestMap = std::map<std::string, PermissionManifest>;

// One grant of permissions to windows by label pattern.
struct Capability {
  std::string identifier;
  bool local = true;  // for the program's own pages only
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::vector<std::string> permissions;  // "<manifest key>:<permission or set id>"
};

struct PermissionData {
  ManifestMap manifests;
  std::vector<Capability> capabilities;
};

// "allow-" or "deny-" and the command with every "_" turned into "-".
std::string permission_identifier(std::string_view prefix, std::string_view command);

// Builds the manifests (an allow- and a deny- permission per command) from the data file's form.
Result<PermissionData> parse_permission_data(std::string_view json_text);

// The data compiled into the program.
std::string_view builtin_permission_json();

}  // namespace velmora::config
