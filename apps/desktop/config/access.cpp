/*
 * Turns permission data into two maps, allowed and denied, keyed by command name, and answers for
 * a calling page whether a command may run. At build time each capability's permission references
 * are expanded through the manifests into commands, and a grant with that capability's window
 * patterns is filed under each command. At call time check_access decides whether the lists apply
 * at all, and resolve_access looks the command up, denials first. Both sides have to spell a
 * command the same way, so the keys come from command_key.
 */
#include "apps/desktop/config/access.hpp"

#include <fnmatch.h>

#include <set>

#include "core/unicode/unicode.hpp"

namespace velmora::config {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";
constexpr std::string_view kAssetScheme = "velmora";

// The copy is needed because fnmatch wants a NUL-terminated string, which a string_view does not
// promise. An empty pattern list matches nothing.
bool matches_any(const std::vector<std::string>& patterns, std::string_view label) {
  const std::string text(label);
  for (const std::string& p : patterns) {
    if (fnmatch(p.c_str(), text.c_str(), 0) == 0) return true;
  }
  return false;
}

// A grant serves one side: without remote_url it fits local pages, with one it never does. No
// flags are passed to fnmatch, so "*" in a URL pattern also spans "/".
bool context_matches(const CommandGrant& grant, const Origin& origin) {
  if (!grant.remote_url) return origin.local;
  return !origin.local && fnmatch(grant.remote_url->c_str(), origin.url.c_str(), 0) == 0;
}

// Sets, so a command reached through several permissions of one capability yields a single grant.
// A command may stand in both sets; resolve_access lets the denial win.
struct Resolved {
  std::set<std::string> allowed;
  std::set<std::string> denied;
};

// Splits "<manifest key>:<id>" at its last colon (identifiers never hold one).
bool split_reference(std::string_view ref, std::string& manifest, std::string& id) {
  // "core:window:allow-close" gives "core:window" and "allow-close". Text with no colon, or with
  // nothing on one side of the last one, is refused and leaves the outputs untouched.
  auto colon = ref.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == ref.size()) return false;
  manifest = ref.substr(0, colon);
  id = ref.substr(colon + 1);
  return true;
}

Status resolve_permission(const ManifestMap& manifests, const std::string& key, const std::string& id,
                          Resolved& out, int depth) {
  // Callers start at depth 0, so depths 0 to 8 pass and 9 fails. This also ends the recursion when
  // sets refer to each other in a circle.
  if (depth > 8) return fail("permission sets nest too deep at " + key + ":" + id);
  auto m = manifests.find(key);
  if (m == manifests.end()) return fail("unknown manifest " + key);
  const PermissionManifest& manifest = m->second;
  const PermissionSet* set = nullptr;
  if (manifest.default_set && manifest.default_set->identifier == id) set = &*manifest.default_set;
  // Runs after the default set's test, so a named set with the same identifier replaces it. Any
  // set also hides a plain permission of that identifier, which is looked up further down.
  if (auto s = manifest.permission_sets.find(id); s != manifest.permission_sets.end()) set = &s->second;
  if (set) {
    for (const std::string& member : set->members) {
      // A member without a colon belongs to the manifest of the set that lists it; one with a
      // colon overwrites both values with its own reference.
      std::string member_key = key, member_id = member;
      if (member.find(':') != std::string::npos && !split_reference(member, member_key, member_id)) {
        return fail("bad member " + member + " in " + key);
      }
      if (Status s = resolve_permission(manifests, member_key, member_id, out, depth + 1); !s) return s;
    }
    return {};
  }
  auto p = manifest.permissions.find(id);
  if (p == manifest.permissions.end()) return fail("unknown permission " + key + ":" + id);
  for (const std::string& c : p->second.commands_allowed) out.allowed.insert(command_key(key, c));
  for (const std::string& c : p->second.commands_denied) out.denied.insert(command_key(key, c));
  return {};
}

}  // namespace

Origin classify_origin(std::string_view page_url) {
  auto colon = page_url.find(':');
  if (colon != std::string_view::npos && unicode::to_lower(page_url.substr(0, colon)) == kAssetScheme) {
    return Origin::local_page();
  }
  return Origin::remote_page(std::string(page_url));
}

// ("core:window", "close") gives "plugin:window|close"; a key without "core:" goes in unchanged.
std::string command_key(std::string_view manifest_key, std::string_view command) {
  if (manifest_key.starts_with("core:")) manifest_key.remove_prefix(5);
  std::string key(kPluginPrefix);
  key.append(manifest_key).append("|").append(command);
  return key;
}

// Takes the data by value so that the manifests can be moved into the result. That move has to
// stay after the loop, which still resolves references against them. The first bad reference or
// empty window pattern fails the whole build.
Result<AccessAuthority> build_access_authority(PermissionData data) {
  AccessAuthority authority;
  for (const Capability& cap : data.capabilities) {
    for (const std::string& pattern : cap.windows) {
      if (pattern.empty()) return fail("capability " + cap.identifier + ": empty window pattern");
    }
    // Starts empty for each capability; sharing it would file one capability's commands under
    // another's windows.
    Resolved resolved;
    for (const std::string& ref : cap.permissions) {
      std::string key, id;
      if (!split_reference(ref, key, id)) return fail("capability " + cap.identifier + ": bad permission " + ref);
      if (Status s = resolve_permission(data.manifests, key, id, resolved, 0); !s) {
        return fail("capability " + cap.identifier + ": " + s.error());
      }
    }
    CommandGrant grant{.remote_url = std::nullopt, .windows = cap.windows, .webviews = cap.webviews, .scope = {}};
    for (const std::string& command : resolved.allowed) authority.allowed[command].push_back(grant);
    for (const std::string& command : resolved.denied) authority.denied[command].push_back(grant);
  }
  authority.manifests = std::move(data.manifests);
  return authority;
}

std::optional<ShellCommand> split_shell_command(std::string_view name) {
  if (!name.starts_with(kPluginPrefix)) return std::nullopt;
  name.remove_prefix(kPluginPrefix.size());
  auto bar = name.find('|');
  if (bar == std::string_view::npos) return ShellCommand{std::string(name), {}};
  std::string_view rest = name.substr(bar + 1);
  // A second "|" ends the command: "plugin:window|close|x" gives "window" and "close".
  return ShellCommand{std::string(name.substr(0, bar)), std::string(rest.substr(0, rest.find('|')))};
}

// The returned pointers point into the authority's own vectors, so they hold only while it lives
// and its lists stay unchanged.
std::vector<const CommandGrant*> resolve_access(const AccessAuthority& authority, std::string_view command,
                                                std::string_view window, std::string_view webview,
                                                const Origin& origin) {
  const std::string key(command);
  if (auto d = authority.denied.find(key); d != authority.denied.end()) {
    for (const CommandGrant& grant : d->second) {
      // A denial looks at the page's origin and not at the grant's windows, so it refuses the
      // command in all windows.
      if (context_matches(grant, origin)) return {};
    }
  }
  std::vector<const CommandGrant*> kept;
  auto a = authority.allowed.find(key);
  if (a == authority.allowed.end()) return kept;
  for (const CommandGrant& grant : a->second) {
    if (!context_matches(grant, origin)) continue;
    if (matches_any(grant.windows, window) || matches_any(grant.webviews, webview)) kept.push_back(&grant);
  }
  return kept;
}

Status check_access(const AccessAuthority& authority, std::string_view command, std::string_view window,
                    const Origin& origin) {
  // A local page calling a name without "plugin:" skips the lists unless own_manifest is set;
  // remote pages are always looked up.
  const bool checked = split_shell_command(command).has_value() || !origin.local || authority.own_manifest;
  // One web view per window: the web view carries the window's label.
  if (checked && resolve_access(authority, command, window, window, origin).empty()) {
    return fail("Command " + std::string(command) + " not allowed by ACL");
  }
  return {};
}

}  // namespace velmora::config
