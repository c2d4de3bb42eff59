#pragma once
// Provider keys in the credential store, and the three key commands of the settings page.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/correct/correction_settings.hpp"
#include "core/common/result.hpp"
#include "core/correct/providers.hpp"

namespace velmora::app::correct {

// The stored key, untrimmed; none on any failure of the store.
std::optional<std::string> load_ai_key(std::string_view provider, const AiContext& context = {});
// "key store: {}" on failure.
Status store_ai_key(std::string_view provider, std::string_view key, const AiContext& context = {});
Status delete_ai_key(std::string_view provider, const AiContext& context = {});

struct ProviderView {
  const velmora::correct::ProviderInfo* info = nullptr;
  bool keySaved = false;
};
nlohmann::ordered_json provider_view_json(const ProviderView& view);

// The nine providers with whether a non-empty key is stored; never fails.
nlohmann::ordered_json ai_providers(const AiContext& context = {});
// "unknown provider" or "key store: {}"; an empty (trimmed) key removes the stored one.
Status ai_key_set(std::string_view provider, std::string_view key, const AiContext& context = {});
Status ai_key_remove(std::string_view provider, const AiContext& context = {});

}  // namespace velmora::app::correct
