/*
 * Turns the compiled-in JSON text into permission manifests and window capabilities. The embedded
 * bytes become a text view, parse_permission_data walks the document, and parse_manifest builds
 * each manifest from its lists. Nothing is cached, so each parse starts afresh. References from
 * default sets and capabilities are stored as written, without checking that they resolve.
 */
#include "apps/desktop/config/permissions.hpp"

#include <span>

namespace velmora::embedded {
extern const std::span<const unsigned char> permissions_json;
}

namespace velmora::config {

// The mapping cannot be reversed: "a_b" and "a-b" both give "allow-a-b", so callers must watch for
// collisions.
std::string permission_identifier(std::string_view prefix, std::string_view command) {
  std::string id(prefix);
  for (char c : command) id.push_back(c == '_' ? '-' : c);
  return id;
}

std::string_view builtin_permission_json() {
  // The view borrows the embedded bytes and carries their length, so no terminating null is
  // needed.
  const auto& bytes = embedded::permissions_json;
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

namespace {

Result<std::vector<std::string>> texts(const nlohmann::json& value, std::string_view what) {
  if (!value.is_array()) return fail(std::string(what) + ": expected a list");
  std::vector<std::string> out;
  for (const auto& v : value) {
    if (!v.is_string()) return fail(std::string(what) + ": expected texts");
    out.push_back(v.get<std::string>());
  }
  return out;
}

Result<PermissionManifest> parse_manifest(const std::string& key, const nlohmann::json& data) {
  PermissionManifest manifest;
  // A missing key counts as an empty list, but a key holding something other than a list is an
  // error.
  auto commands = texts(data.value("commands", nlohmann::json::array()), key + " commands");
  if (!commands) return std::move(commands).take_error();
  for (const std::string& command : *commands) {
    Permission allow{.identifier = permission_identifier("allow-", command), .commands_allowed = {command}};
    Permission deny{.identifier = permission_identifier("deny-", command), .commands_denied = {command}};
    for (Permission* p : {&allow, &deny}) {
      // emplace refuses a taken identifier, which catches a repeated command as well as "a_b"
      // beside "a-b".
      if (!manifest.permissions.emplace(p->identifier, *p).second) {
        return fail(key + ": two commands give the permission " + p->identifier);
      }
    }
  }
  // These come after the commands, so a scoped identifier that equals a generated one is refused
  // as a duplicate.
  for (const auto& scoped : data.value("scopedPermissions", nlohmann::json::array())) {
    Permission p;
    p.identifier = scoped.value("identifier", "");
    if (p.identifier.empty()) return fail(key + ": a scoped permission without identifier");
    // An absent key leaves the optional empty, which stays distinct from a scope list with no
    // entries.
    if (scoped.contains("scopeAllow")) p.scope_allowed = scoped["scopeAllow"].get<std::vector<nlohmann::json>>();
    if (scoped.contains("scopeDeny")) p.scope_denied = scoped["scopeDeny"].get<std::vector<nlohmann::json>>();
    if (!manifest.permissions.emplace(p.identifier, p).second) return fail(key + ": duplicate " + p.identifier);
  }
  auto members = texts(data.value("defaultSet", nlohmann::json::array()), key + " defaultSet");
  if (!members) return std::move(members).take_error();
  manifest.default_set = PermissionSet{.identifier = "default", .description = "", .members = *members};
  return manifest;
}

}  // namespace

Result<PermissionData> parse_permission_data(std::string_view json_text) {
  // JSON exceptions thrown inside parse_manifest also end here and become an ordinary error.
  try {
    const nlohmann::json doc = nlohmann::json::parse(json_text);
    PermissionData data;
    for (const auto& [key, value] : doc.at("manifests").items()) {
      auto manifest = parse_manifest(key, value);
      if (!manifest) return std::move(manifest).take_error();
      data.manifests.emplace(key, std::move(*manifest));
    }
    for (const auto& c : doc.value("capabilities", nlohmann::json::array())) {
      Capability cap;
      cap.identifier = c.at("identifier").get<std::string>();
      cap.local = c.value("local", true);
      cap.windows = c.value("windows", std::vector<std::string>{});
      cap.webviews = c.value("webviews", std::vector<std::string>{});
      cap.permissions = c.at("permissions").get<std::vector<std::string>>();
      data.capabilities.push_back(std::move(cap));
    }
    return data;
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("permission data: ") + e.what());
  }
}

}  // namespace velmora::config
