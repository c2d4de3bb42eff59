// Credential store over the freedesktop Secret Service (gnome-keyring, KWallet) via libsecret.
#include <glib.h>
#include <libsecret/secret.h>

#include "shell/devices/credential_store.hpp"
#include "shell/devices/linux/gobject_ptr.hpp"

namespace velmora::devices {

namespace {

// Entries are found by their attributes alone, so ones written by other tools (secret-tool)
// with the same service and user name are seen too.
const SecretSchema* schema() {
  static const SecretSchema value = {
      "dev.brannock.mirel.Credential",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"username", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &value;
}

}  // namespace

Result<std::optional<std::string>> read_secret(std::string_view service, std::string_view user) {
  const std::string s(service), u(user);
  glib::GErrorPtr error;
  glib::SecretPtr secret(secret_password_lookup_sync(schema(), nullptr, error.out(), "service", s.c_str(), "username",
                                                     u.c_str(), nullptr));
  if (error) return fail(error.message());
  if (!secret) return std::optional<std::string>();
  if (!g_utf8_validate(secret.get(), -1, nullptr)) return fail("the stored secret is not valid text");
  return std::optional<std::string>(std::string(secret.get()));
}

Status write_secret(std::string_view service, std::string_view user, std::string_view secret,
                    std::string_view label) {
  const std::string s(service), u(user), value(secret), l(label);
  glib::GErrorPtr error;
  const gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, l.c_str(), value.c_str(),
                                                     nullptr, error.out(), "service", s.c_str(), "username", u.c_str(),
                                                     nullptr);
  if (error) return fail(error.message());
  if (!stored) return fail("the secret was not stored");
  return {};
}

Status delete_secret(std::string_view service, std::string_view user) {
  const std::string s(service), u(user);
  glib::GErrorPtr error;
  // FALSE without an error only means there was nothing to remove.
  secret_password_clear_sync(schema(), nullptr, error.out(), "service", s.c_str(), "username", u.c_str(), nullptr);
  if (error) return fail(error.message());
  return {};
}

}  // namespace velmora::devices
