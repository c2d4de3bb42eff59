// An update feed's manifest and the versions it names, read with the program's limits: the
// HTTP client stops a feed answer at kMaxFeedBytes, and the reader refuses nesting past
// kMaxFeedDepth.
#include <cstdint>

#include "shell/updater.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace velmora::shell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The program never reads a larger answer.
  if (size > kMaxFeedBytes) return -1;
  const auto text = velmora::fuzz::as_text(data, size);
  if (auto release = parse_manifest(text, kUpdateTarget)) {
    if (auto version = parse_version(release->version)) {
      (void)to_string(*version);
      (void)compare(*version, Version{0, 1, 2, {}, {}});
    }
  }
  if (auto version = parse_version(text)) (void)compare(*version, *version);
  return 0;
}
