// Term replacement on a transcript. The input's first line is the transcript; the next lines
// are the language setting, the custom words, the disabled lists and the disabled terms
// (pieces separated by '|').
#include <cstdint>

#include "core/terms/terms.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto lines = fuzz::split(fuzz::as_text(data, size), '\n');
  lines.resize(std::max<std::size_t>(lines.size(), 5));
  const auto pieces = [](const std::string& line) {
    return line.empty() ? std::vector<std::string>{} : fuzz::split(line, '|');
  };
  const auto words = pieces(lines[2]);
  const auto lists = pieces(lines[3]);
  const auto disabled = pieces(lines[4]);
  (void)terms::apply_terms(lines[0], lines[1], words, lists, disabled);
  return 0;
}
