// A messages answer body, and the same body as an error reply.
#include <cstdint>

#include "core/correct/request.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The HTTP client refuses longer bodies before they are read.
  if (size > correct::kChatAnswerCap) return 0;
  const auto body = fuzz::as_text(data, size);
  nlohmann::json answer;
  if (correct::parse_json_body(body, answer)) (void)correct::parse_anthropic_answer(answer);
  (void)correct::error_from_status(400, body);
  (void)correct::error_from_status(529, body);
  return 0;
}
