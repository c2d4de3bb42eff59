// A minisign public-key file, as text and as the base64 the configuration holds.
#include <cstdint>

#include "shell/minisign.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace velmora::shell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = velmora::fuzz::as_text(data, size);
  (void)minisign::parse_public_key_file(text);
  (void)minisign::parse_public_key_base64(text);
  return 0;
}
