#pragma once
// Which commands a page may call: the allow-list resolved once from the permission data,
// and the check the bridge makes before it runs anything.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/desktop/config/permissions.hpp"
#include "core/common/result.hpp"

namespace velmora::config {

// Where the calling page comes from.
struct Origin {
  bool local = false;
  std::string url;  // the page address (remote pages)

  static Origin local_page() { return {true, {}}; }
  static Origin remote_page(std::string url) { return {false, std::move(url)}; }
};

// The program's own pages are those served from its asset scheme.
Origin classify_origin(std::string_view page_url);

struct CommandGrant {
  std::optional<std::string> remote_url;  // none: local pages only
  std::vector<std::string> windows;       // window label patterns (globs)
  std::vector<std::string> webviews;      // web-view label patterns
  std::optional<std::uint64_t> scope;
};

struct AccessAuthority {
  ManifestMap manifests;
  std::map<std::string, std::vector<CommandGrant>> allowed;
  std::map<std::string, std::vector<CommandGrant>> denied;
  std::map<std::uint64_t, nlohmann::json> command_scopes;
  std::map<std::string, nlohmann::json> global_scopes;
  bool own_manifest = false;
};

// The command key of a manifest's command: "plugin:<group>|<command>", the group being
// the manifest key without its "core:" prefix.
std::string command_key(std::string_view manifest_key, std::string_view command);

// Resolves every capability into the allow- and deny-lists.
Result<AccessAuthority> build_access_authority(PermissionData data);

struct ShellCommand {
  std::string group;
  std::string command;  // empty when the name has no "|"
};
// The group and command of a "plugin:" name; nothing for the program's own commands.
std::optional<ShellCommand> split_shell_command(std::string_view name);

// The grants that let this call through (empty: none does).
std::vector<const CommandGrant*> resolve_access(const AccessAuthority& authority, std::string_view command,
                                                std::string_view window, std::string_view webview,
                                                const Origin& origin);

// The bridge's check for one call: ok, or the refusal text the page's call fails with.
Status check_access(const AccessAuthority& authority, std::string_view command, std::string_view window,
                    const Origin& origin);

}  // namespace velmora::config
