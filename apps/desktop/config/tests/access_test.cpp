/*
 * Checks the compiled-in permission data and the access decisions built from it. The first tests
 * pin the parsed manifests, the next ones the authority's grants and check_access results, and the
 * last ones origin classification and command name splitting. builtin() feeds authority(), and
 * both are built once and shared as constants, so tests that need other data change a copy. The
 * expected counts are tied to the data file and must move with it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "apps/desktop/config/access.hpp"
#include "apps/desktop/config/permissions.hpp"

namespace velmora::config {
namespace {

// Parsed on first use and then shared by the tests. It is const, so a test that needs other
// capabilities copies it first.
const PermissionData& builtin() {
  static const PermissionData data = [] {
    auto parsed = parse_permission_data(builtin_permission_json());
    EXPECT_TRUE(parsed.ok()) << parsed.error();
    return std::move(parsed).value();
  }();
  return data;
}

// Built from builtin() on first use. Tests that add denials or flip own_manifest work on a copy,
// which keeps their changes out of the other tests.
const AccessAuthority& authority() {
  static const AccessAuthority a = [] {
    auto built = build_access_authority(builtin());
    EXPECT_TRUE(built.ok()) << built.error();
    return std::move(built).value();
  }();
  return a;
}

// A set is used because each command appears in two permissions, its allow and its deny, and must
// count once. A scoped permission names no commands and adds nothing.
std::set<std::string> manifest_commands(const PermissionManifest& m) {
  std::set<std::string> out;
  for (const auto& [id, p] : m.permissions) {
    out.insert(p.commands_allowed.begin(), p.commands_allowed.end());
    out.insert(p.commands_denied.begin(), p.commands_denied.end());
  }
  return out;
}

// The last four numbers are the distinct commands, the identifiers starting with "allow-", the
// remaining identifiers, and the members of the default set.
struct ManifestCounts {
  std::string key;
  std::size_t commands, allows, denies, defaults;
};

TEST(PermissionManifests, CountsPerManifest) {
  // Rows must stand in byte order of the keys, because the loop walks them in step with the map.
  // "core" has no commands of its own, just nine references to other default sets. "opener" has
  // one more allow than commands because of its scoped URL permission.
  const std::vector<ManifestCounts> expected = {
      {"core", 0, 0, 0, 9},          {"core:app", 16, 16, 16, 8},   {"core:event", 4, 4, 4, 4},
      {"core:image", 5, 5, 5, 5},    {"core:menu", 22, 22, 22, 22}, {"core:path", 8, 8, 8, 8},
      {"core:resources", 1, 1, 1, 1}, {"core:tray", 12, 12, 12, 12}, {"core:webview", 18, 18, 18, 4},
      {"core:window", 79, 79, 79, 28}, {"global-hotkeys", 5, 5, 5, 0}, {"launch-at-login", 3, 3, 3, 3},
      {"logging", 1, 1, 1, 1},       {"opener", 3, 4, 3, 3},        {"process", 2, 2, 2, 2},
      {"store", 14, 14, 14, 14},     {"updater", 4, 4, 4, 4},
  };
  const ManifestMap& manifests = builtin().manifests;
  ASSERT_EQ(manifests.size(), 17u);
  std::size_t commands = 0, permissions = 0, core_commands = 0, core_permissions = 0;
  auto row = expected.begin();
  for (const auto& [key, m] : manifests) {  // map order is byte order of the keys
    // Stops before reading past the table if the manifests outnumber the rows.
    ASSERT_NE(row, expected.end());
    SCOPED_TRACE(key);
    EXPECT_EQ(key, row->key);
    std::size_t allows = 0, denies = 0;
    for (const auto& [id, p] : m.permissions) {
      EXPECT_EQ(id, p.identifier);
      (id.starts_with("allow-") ? allows : denies) += 1;
      EXPECT_TRUE(id.starts_with("allow-") || id.starts_with("deny-")) << id;
    }
    EXPECT_EQ(manifest_commands(m).size(), row->commands);
    EXPECT_EQ(allows, row->allows);
    EXPECT_EQ(denies, row->denies);
    ASSERT_TRUE(m.default_set.has_value());
    EXPECT_EQ(m.default_set->identifier, "default");
    EXPECT_EQ(m.default_set->description, "");
    EXPECT_EQ(m.default_set->members.size(), row->defaults);
    EXPECT_TRUE(m.permission_sets.empty());
    EXPECT_FALSE(m.global_scope_schema.has_value());
    commands += row->commands;
    permissions += m.permissions.size();
    // The prefix takes in "core" itself and the "core:" groups; none of the service keys begins
    // with it.
    if (key.starts_with("core")) {
      core_commands += row->commands;
      core_permissions += m.permissions.size();
    }
    ++row;
  }
  EXPECT_EQ(commands, 197u);
  // Twice the 197 commands gives 394, and the one scoped permission of "opener" makes 395. The
  // core groups have no scoped permission, so theirs is exactly 2 * 165 = 330.
  EXPECT_EQ(permissions, 395u);
  EXPECT_EQ(core_commands, 165u);
  EXPECT_EQ(core_permissions, 330u);
}

TEST(PermissionManifests, EveryPermissionFollowsTheRuleButTheOpenerUrls) {
  // Counts visits to the exception branch, so the test also fails if the scoped permission
  // disappears from the data.
  std::size_t scoped = 0;
  for (const auto& [key, m] : builtin().manifests) {
    for (const auto& [id, p] : m.permissions) {
      SCOPED_TRACE(key + " " + id);
      EXPECT_FALSE(p.description || p.platforms || p.version);
      if (key == "opener" && id == "allow-default-urls") {
        ++scoped;
        EXPECT_TRUE(p.commands_allowed.empty());
        EXPECT_TRUE(p.commands_denied.empty());
        EXPECT_FALSE(p.scope_denied.has_value());
        ASSERT_TRUE(p.scope_allowed.has_value());
        std::vector<std::string> urls;
        for (const auto& s : *p.scope_allowed) {
          // Each scope entry must hold the "url" key and nothing else, so an added field would be
          // noticed here.
          ASSERT_EQ(s.size(), 1u);
          urls.push_back(s.at("url").get<std::string>());
        }
        EXPECT_EQ(urls, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
        continue;
      }
      EXPECT_FALSE(p.scope_allowed || p.scope_denied);
      // For an allow permission the command must sit in the allowed list and the denied list must
      // be empty; for a deny permission it is the other way round.
      const auto& own = id.starts_with("allow-") ? p.commands_allowed : p.commands_denied;
      const auto& other = id.starts_with("allow-") ? p.commands_denied : p.commands_allowed;
      ASSERT_EQ(own.size(), 1u);
      EXPECT_TRUE(other.empty());
      // Rebuilds the identifier from the stored command, which ties the command spelling with
      // underscores to the identifier spelling with hyphens.
      EXPECT_EQ(permission_identifier(id.starts_with("allow-") ? "allow-" : "deny-", own[0]), id);
      // Swaps the prefix to find the opposite permission: substr(6) drops "allow-" and substr(5)
      // drops "deny-", so "allow-close" leads to "deny-close".
      const std::string twin = id.starts_with("allow-") ? "deny-" + id.substr(6) : "allow-" + id.substr(5);
      EXPECT_TRUE(m.permissions.contains(twin));
    }
  }
  EXPECT_EQ(scoped, 1u);
}

TEST(PermissionManifests, IdentifierRuleExamples) {
  const auto& m = builtin().manifests;
  EXPECT_EQ(m.at("core:menu").permissions.at("allow-set-as-help-menu-for-nsapp").commands_allowed,
            std::vector<std::string>{"set_as_help_menu_for_nsapp"});
  EXPECT_EQ(m.at("core:event").permissions.at("deny-emit-to").commands_denied,
            std::vector<std::string>{"emit_to"});
  // Each underscore is replaced on its own, so a double underscore becomes a double hyphen instead
  // of collapsing into one.
  EXPECT_EQ(permission_identifier("allow-", "a_b__c"), "allow-a-b--c");
}

// Identifiers are unique only within one manifest. A capability therefore has to name the manifest
// key too, or "allow-close" could mean a resource or a window.
TEST(PermissionManifests, SameIdentifierInSeveralManifests) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"allow-new", {"core:image", "core:menu", "core:tray"}},
      {"allow-close", {"core:resources", "core:window"}},
      {"allow-is-enabled", {"core:menu", "core:window", "launch-at-login"}},
      {"allow-exit", {"core:app", "process"}},
  };
  for (const auto& [id, keys] : cases) {
    // Keys are collected in map order, so the expected lists above must be sorted as well.
    std::vector<std::string> found;
    for (const auto& [key, m] : builtin().manifests) {
      if (m.permissions.contains(id)) found.push_back(key);
    }
    EXPECT_EQ(found, keys) << id;
  }
}

TEST(PermissionManifests, ByteOrderOfIdentifiers) {
  std::vector<std::string> ids;
  for (const auto& [id, p] : builtin().manifests.at("core:tray").permissions) ids.push_back(id);
  // Gives the position of an identifier in map order. An identifier that is missing gets the
  // position past the end.
  auto at = [&](const std::string& id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
  // A name sorts before any longer name that begins with it, then "as" comes before "with", and
  // "icon" before "menu".
  EXPECT_LT(at("allow-set-icon"), at("allow-set-icon-as-template"));
  EXPECT_LT(at("allow-set-icon-as-template"), at("allow-set-icon-with-as-template"));
  EXPECT_LT(at("allow-set-icon-with-as-template"), at("allow-set-menu"));
}

TEST(PermissionManifests, EveryDefaultMemberExists) {
  const auto& manifests = builtin().manifests;
  for (const auto& [key, m] : manifests) {
    for (const std::string& member : m.default_set->members) {
      SCOPED_TRACE(key + " " + member);
      if (key == "core") {
        // The last colon is the separator, because manifest keys can contain colons themselves:
        // "core:window:default" splits into "core:window" and "default".
        auto colon = member.rfind(':');
        ASSERT_NE(colon, std::string::npos);
        ASSERT_TRUE(manifests.contains(member.substr(0, colon)));
        EXPECT_EQ(member.substr(colon + 1), "default");
      } else {
        // Outside "core", default members are bare identifiers of the same manifest, so a colon
        // would mean a reference to somewhere else.
        EXPECT_EQ(member.find(':'), std::string::npos);
        EXPECT_TRUE(m.permissions.contains(member));
      }
    }
  }
}

TEST(PermissionManifests, CoreDefaultExpandsToNinetyTwoCoreCommands) {
  PermissionData data = builtin();
  // Replaces the real capabilities with a single probe, so that the grants counted below come from
  // "core:default" alone.
  data.capabilities = {{"probe", true, {"main"}, {}, {"core:default"}}};
  auto built = build_access_authority(std::move(data));
  ASSERT_TRUE(built.ok()) << built.error();
  // The default counts of the core groups add up to this: 8 + 4 + 5 + 22 + 8 + 1 + 12 + 4 + 28 =
  // 92.
  EXPECT_EQ(built->allowed.size(), 92u);
  for (const std::string service : {"global-hotkeys", "launch-at-login", "logging", "opener", "process", "store",
                                    "updater"}) {
    // The closing "|" makes the group name match as a whole and not as the beginning of a longer
    // one.
    for (const auto& [key, grants] : built->allowed) EXPECT_FALSE(key.starts_with("plugin:" + service + "|")) << key;
  }
}

// An empty default set is a valid reference: the build succeeds and simply yields no grants.
TEST(PermissionManifests, EmptyDefaultSetGrantsNothing) {
  PermissionData data = builtin();
  data.capabilities = {{"probe", true, {"main"}, {}, {"global-hotkeys:default"}}};
  auto built = build_access_authority(std::move(data));
  ASSERT_TRUE(built.ok()) << built.error();
  EXPECT_TRUE(built->allowed.empty());
}

TEST(PermissionManifests, BrokenDataIsRefused) {
  // These fail while parsing. The repeated "x" is caught because both copies would give the
  // identifier "allow-x".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not json", "{"},
      {"no manifests", "{}"},
      {"commands not texts", R"({"manifests":{"a":{"commands":[1],"defaultSet":[]}}})"},
      {"a command twice", R"({"manifests":{"a":{"commands":["x","x"],"defaultSet":[]}}})"},
  };
  for (const auto& [name, text] : cases) EXPECT_FALSE(parse_permission_data(text).ok()) << name;

  // These parse without error, since references are kept as plain text, and fail only when the
  // authority resolves them. The set that names itself must end in an error and not in endless
  // expansion.
  const std::vector<std::pair<std::string, std::string>> unresolvable = {
      {"unknown default member", R"({"manifests":{"a":{"commands":["x"],"defaultSet":["allow-y"]}},
          "capabilities":[{"identifier":"c","windows":["main"],"permissions":["a:default"]}]})"},
      {"unknown manifest", R"({"manifests":{},
          "capabilities":[{"identifier":"c","windows":["main"],"permissions":["b:default"]}]})"},
      {"unqualified reference", R"({"manifests":{"a":{"commands":["x"],"defaultSet":[]}},
          "capabilities":[{"identifier":"c","windows":["main"],"permissions":["allow-x"]}]})"},
      {"a set naming itself", R"({"manifests":{"a":{"commands":[],"defaultSet":["a:default"]}},
          "capabilities":[{"identifier":"c","windows":["main"],"permissions":["a:default"]}]})"},
  };
  for (const auto& [name, text] : unresolvable) {
    auto data = parse_permission_data(text);
    // Parsing has to succeed first, otherwise the refusal below would say nothing about resolving
    // references.
    ASSERT_TRUE(data.ok()) << name << ": " << data.error();
    EXPECT_FALSE(build_access_authority(std::move(*data)).ok()) << name;
  }
}

// The shell commands the windows may call, by group.
const std::vector<std::pair<std::string, std::vector<std::string>>> kGranted = {
    {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "shell_version",
             "supports_multiple_windows", "version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
              "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
              "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
              "set_text", "text"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", {"close"}},
    {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
              "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
              "set_visible"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window", {"activity_name", "available_monitors", "close", "current_monitor", "cursor_position",
                "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize",
                "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
                "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible",
                "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor",
                "scene_identifier", "start_dragging", "theme", "title"}},
};

// Writes the table in the form of the authority's keys, such as "plugin:window|close". Sorting
// makes the result independent of the order in which the table is written.
std::vector<std::string> granted_keys() {
  std::vector<std::string> keys;
  for (const auto& [group, commands] : kGranted) {
    for (const auto& c : commands) keys.push_back("plugin:" + group + "|" + c);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

const std::vector<std::string> kWindows = {"main", "overlay", "feedback"};
// The page address used wherever a test is about the command or the window and not about the
// origin.
const Origin kLocal = classify_origin("velmora://localhost/index.html");

TEST(AccessAuthority, GrantsExactlyTheNinetyFiveShellCommands) {
  const AccessAuthority& a = authority();
  std::vector<std::string> keys;
  for (const auto& [key, grants] : a.allowed) {
    keys.push_back(key);
    // One grant covers all three windows of a command, so a second entry would mean that the
    // command was granted twice.
    ASSERT_EQ(grants.size(), 1u) << key;
    const CommandGrant& g = grants[0];
    EXPECT_FALSE(g.remote_url.has_value());
    // The comparison depends on order, and "feedback" comes first here, unlike in kWindows, whose
    // order affects only the loops.
    EXPECT_EQ(g.windows, (std::vector<std::string>{"feedback", "main", "overlay"}));
    EXPECT_TRUE(g.webviews.empty());
    EXPECT_FALSE(g.scope.has_value());
  }
  // Three more than "core:default" gives: the window group has 31 granted commands against 28 in
  // its default set.
  EXPECT_EQ(keys.size(), 95u);
  EXPECT_EQ(keys, granted_keys());
  EXPECT_TRUE(a.denied.empty());
  EXPECT_TRUE(a.command_scopes.empty());
  EXPECT_TRUE(a.global_scopes.empty());
  // While this is false, program commands pass from local pages without a grant; the last two
  // AccessAuthority tests that use "get_settings" show both sides.
  EXPECT_FALSE(a.own_manifest);
  EXPECT_EQ(a.manifests.size(), 17u);
}

TEST(AccessAuthority, GrantedShellCommandsPassFromEveryWindow) {
  for (const std::string& key : granted_keys()) {
    for (const std::string& window : kWindows) {
      Status s = check_access(authority(), key, window, kLocal);
      EXPECT_TRUE(s.ok()) << key << " from " << window << ": " << s.error();
    }
  }
}

TEST(AccessAuthority, OtherShellCommandsAreRefusedFromEveryWindow) {
  // Besides real commands without a grant, the list holds near misses of granted names: a trailing
  // space or newline, another case, an extra part, and the manifest key in place of the group. The
  // explicit length 21 keeps the null byte and the "x" behind it; without it the string would end
  // at "listen", which is granted.
  const std::vector<std::string> refused = {
      "plugin:window|set_size", "plugin:window|show",      "plugin:window|create",
      "plugin:window|set_focus", "plugin:window|destroy",  "plugin:window|set_position",
      "plugin:webview|create_webview_window", "plugin:app|exit", "plugin:app|default_window_icon",
      "plugin:opener|open_url", "plugin:store|get",        "plugin:global-hotkeys|register",
      "plugin:process|restart", "plugin:updater|check",    "plugin:launch-at-login|enable",
      "plugin:logging|log",     "plugin:window",           "plugin:",
      "plugin:|",               "plugin:window|",          "plugin:window|close|extra",
      "plugin:window|close ",   "plugin:window|close\n",   "plugin:Window|close",
      "plugin:core:window|close", std::string("plugin:event|listen\0x", 21), "plugin:../window|close",
  };
  for (const std::string& key : refused) {
    for (const std::string& window : kWindows) {
      Status s = check_access(authority(), key, window, kLocal);
      ASSERT_FALSE(s.ok()) << key << " from " << window;
      // The refused name is repeated in the message unchanged, even when it holds a newline or a
      // null byte.
      EXPECT_EQ(s.error(), "Command " + key + " not allowed by ACL");
    }
  }
}

// Names without the "plugin:" prefix need no grant here, whatever the window. Even
// "no_such_command" passes, so a positive answer does not mean that the command exists.
TEST(AccessAuthority, ProgramCommandsPassFromLocalPagesOfAnyWindow) {
  const std::vector<std::string> commands = {"get_settings", "save_settings", "feedback_screenshot",
                                             "feedback_post", "no_such_command", "odd name;|"};
  for (const std::string& command : commands) {
    for (const std::string window : {"main", "overlay", "feedback", "preview"}) {
      EXPECT_TRUE(check_access(authority(), command, window, kLocal).ok()) << command << " from " << window;
    }
  }
}

TEST(AccessAuthority, WindowOutsideTheGrantGetsNoShellCommand) {
  // Labels must match the granted names exactly, including case. A window labelled "*" gains
  // nothing, since wildcards have no meaning on the caller's side.
  for (const std::string window : {"preview", "", "Main", "main2", "*"}) {
    Status s = check_access(authority(), "plugin:event|listen", window, kLocal);
    ASSERT_FALSE(s.ok()) << window;
    EXPECT_EQ(s.error(), "Command plugin:event|listen not allowed by ACL");
  }
}

TEST(AccessAuthority, RemotePagesAreRefusedEverything) {
  std::vector<std::string> commands = granted_keys();
  // Program commands are added because the freedom they have on local pages must not extend to
  // remote ones.
  commands.insert(commands.end(), {"get_settings", "save_settings", "feedback_post", "plugin:window|set_size"});
  for (const std::string url : {"https://example.com/", "http://localhost:1420/", "file:///tmp/index.html",
                                "about:blank", ""}) {
    const Origin origin = classify_origin(url);
    // Makes sure that the refusals below are due to the origin. The local development server's
    // address counts as remote as well.
    ASSERT_FALSE(origin.local) << url;
    for (const std::string& command : commands) {
      for (const std::string& window : kWindows) {
        Status s = check_access(authority(), command, window, origin);
        ASSERT_FALSE(s.ok()) << command << " from " << url;
        EXPECT_EQ(s.error(), "Command " + command + " not allowed by ACL");
      }
    }
  }
}

TEST(AccessAuthority, ResolveGivesTheKeptGrants) {
  EXPECT_EQ(resolve_access(authority(), "plugin:window|close", "overlay", "overlay", kLocal).size(), 1u);
  EXPECT_TRUE(resolve_access(authority(), "plugin:window|close", "preview", "preview", kLocal).empty());
  // A program command resolves to no grants although check_access lets it pass, so an empty result
  // alone does not mean refusal.
  EXPECT_TRUE(resolve_access(authority(), "get_settings", "main", "main", kLocal).empty());
}

TEST(AccessAuthority, DenyListWinsOverGrant) {
  AccessAuthority a = authority();
  // The denial lists only "main", yet the command is refused from "overlay" too: a denied entry
  // blocks its command for windows it does not name. Other commands, such as hide, are unaffected.
  a.denied["plugin:window|close"] = {CommandGrant{std::nullopt, {"main"}, {}, std::nullopt}};
  EXPECT_FALSE(check_access(a, "plugin:window|close", "overlay", kLocal).ok());
  EXPECT_TRUE(check_access(a, "plugin:window|hide", "overlay", kLocal).ok());
}

TEST(AccessAuthority, OwnManifestChecksProgramCommandsToo) {
  AccessAuthority a = authority();
  // With this flag set, program commands need a grant like shell commands do, and the built-in
  // data contains none for them.
  a.own_manifest = true;
  Status s = check_access(a, "get_settings", "main", kLocal);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Command get_settings not allowed by ACL");
}

TEST(Origins, OnlyTheAssetSchemeIsLocal) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"velmora://localhost/index.html", true}, {"velmora://localhost/", true},
      {"velmora://localhost", true},            {"VELMORA://localhost/settings", true},
      {"http://localhost:1420/", false},        {"https://velmora.example/", false},
      {"velmora-x://localhost/", false},        {"xvelmora://localhost/", false},
      {"data:text/html,hi", false},             {"about:blank", false},
      {"", false},                              {"localhost/velmora://", false},
  };
  for (const auto& [url, local] : cases) EXPECT_EQ(classify_origin(url).local, local) << url;
}

TEST(ShellCommandNames, SplitIntoGroupAndCommand) {
  struct Case {
    std::string name;
    bool shell;
    std::string group, command;
  };
  // The prefix alone decides whether a name is a shell command, and its case matters. A missing
  // "|" leaves the command empty, and a second "|" ends it, so "plugin:a|b|c" yields "b".
  const std::vector<Case> cases = {
      {"plugin:window|start_dragging", true, "window", "start_dragging"},
      {"plugin:window", true, "window", ""},
      {"plugin:a|b|c", true, "a", "b"},
      {"plugin:|", true, "", ""},
      {"get_settings", false, "", ""},
      {"Plugin:window|close", false, "", ""},
  };
  for (const Case& c : cases) {
    auto split = split_shell_command(c.name);
    ASSERT_EQ(split.has_value(), c.shell) << c.name;
    // Names that are not shell commands have no parts to compare.
    if (!split) continue;
    EXPECT_EQ(split->group, c.group) << c.name;
    EXPECT_EQ(split->command, c.command) << c.name;
  }
  // The "core:" of a manifest key is dropped, which makes the key equal to the name used in calls.
  // Service keys are taken unchanged.
  EXPECT_EQ(command_key("core:window", "close"), "plugin:window|close");
  EXPECT_EQ(command_key("store", "get"), "plugin:store|get");
}

}  // namespace
}  // namespace velmora::config
