#pragma once
// The provider test and the model list of the AI settings page. Both block (at most 15 s and
// 10 s) and fail with a bare correction code; run them on a worker thread.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/correct/correction_settings.hpp"
#include "core/common/result.hpp"

namespace velmora::app::correct {

struct AiTestResult {
  std::string text;
  unsigned long long ms = 0;
};
nlohmann::ordered_json ai_test_result_json(const AiTestResult& result);  // {"text", "ms"}

// Corrects `sample` once with the given provider, address and model, without custom words.
Result<AiTestResult> ai_test(std::string_view provider, std::string_view address, std::string_view model,
                             std::string_view sample, const AiContext& context = {});

// The provider's model ids, sorted byte-wise, without duplicates.
Result<nlohmann::json> ai_models(std::string_view provider, std::string_view address, const AiContext& context = {});

// Walks `items` from `position`: the next item's "id" text with every leading "models/"
// removed; items without a text id are skipped. None at the end.
std::optional<std::string> next_model_id(const nlohmann::json& items, std::size_t& position);

}  // namespace velmora::app::correct
