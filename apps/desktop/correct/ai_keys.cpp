/*
 * Keeps one key per provider in the credential store, filed under the service name of the context
 * and the provider id. Reading hides store errors as a missing key, while writing and deleting
 * report them.
 */
#include "apps/desktop/correct/ai_keys.hpp"

#include "core/unicode/unicode.hpp"
#include "shell/devices/credential_store.hpp"

namespace velmora::app::correct {

std::optional<std::string> load_ai_key(std::string_view provider, const AiContext& context) {
  auto secret = devices::read_secret(context.key_service, provider);
  if (!secret.ok()) return std::nullopt;
  return *secret;
}

Status store_ai_key(std::string_view provider, std::string_view key, const AiContext& context) {
  const std::string label = "Velmora AI key (" + std::string(provider) + ")";
  if (auto stored = devices::write_secret(context.key_service, provider, key, label); !stored.ok())
    return fail("key store: " + stored.error());
  return {};
}

Status delete_ai_key(std::string_view provider, const AiContext& context) {
  if (auto deleted = devices::delete_secret(context.key_service, provider); !deleted.ok())
    return fail("key store: " + deleted.error());
  return {};
}

nlohmann::ordered_json provider_view_json(const ProviderView& view) {
  // `info` is dereferenced unchecked, so it must be set before this call.
  auto out = velmora::correct::provider_json(*view.info);
  out["keySaved"] = view.keySaved;
  return out;
}

nlohmann::ordered_json ai_providers(const AiContext& context) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& row : velmora::correct::PROVIDERS) {
    const auto key = load_ai_key(row.id, context);
    // An empty stored key counts as not saved, and only this flag enters the list, never the key.
    list.push_back(provider_view_json(ProviderView{&row, key && !key->empty()}));
  }
  return list;
}

Status ai_key_set(std::string_view provider, std::string_view key, const AiContext& context) {
  // Checked before the store is touched, so this command can't file a key under an id that
  // ai_providers doesn't list.
  if (velmora::correct::find_provider(provider) == nullptr) return fail("unknown provider");
  const std::string_view trimmed = unicode::trim(key);
  // " abc " is stored as "abc", while a key of spaces only deletes the stored one.
  return trimmed.empty() ? delete_ai_key(provider, context) : store_ai_key(provider, trimmed, context);
}

Status ai_key_remove(std::string_view provider, const AiContext& context) { return delete_ai_key(provider, context); }

}  // namespace velmora::app::correct
