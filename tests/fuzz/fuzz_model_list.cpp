// A provider's model list body, read as the AI settings page's model list reads it.
#include <cstdint>

#include "apps/desktop/correct/ai_commands.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The HTTP client refuses longer bodies before they are read.
  if (size > app::correct::kModelListCap) return 0;
  if (auto ids = app::correct::read_model_ids(fuzz::as_text(data, size))) (void)ids->size();
  return 0;
}
