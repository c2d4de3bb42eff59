// A provider's model list body, read as the AI settings page's model list reads it.
#include <cstdint>

#include "apps/desktop/correct/ai_commands.hpp"
#include "core/correct/request.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nlohmann::json answer;
  if (!correct::parse_json_body(fuzz::as_text(data, size), answer)) return 0;
  if (!answer.is_object()) return 0;
  const auto list = answer.find("data");
  if (list == answer.end()) return 0;
  std::size_t position = 0;
  while (auto id = app::correct::next_model_id(*list, position)) (void)id->size();
  return 0;
}
