#pragma once
// The provider test and the model list of the AI settings page. Both block (at most 15 s and
// 10 s) and fail with a bare correction code; run them on a worker thread.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The largest model list body. Lists of a few dozen models are a few KiB, but some services
// list hundreds of models with descriptions and prices, near 1 MiB; 4 MiB leaves room for
// such lists to grow while keeping what a hostile answer can cost bounded.
inline constexpr std::size_t kModelListCap = std::size_t{4} << 20;

// The ids of a model list body, in answer order, none when the body is not JSON (or nests
// deeper than kMaxJsonDepth).
std::optional<std::vector<std::string>> read_model_ids(std::string_view body);

// Walks `items` from `position`: the next item's "id" text with every leading "models/"
// removed; items without a text id are skipped. None at the end.
std::optional<std::string> next_model_id(const nlohmann::json& items, std::size_t& position);

}  // namespace velmora::app::correct
