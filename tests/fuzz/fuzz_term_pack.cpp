// A term pack's text: its entry lines and the "# common:" lines of a language pack.
#include <cstdint>

#include "core/terms/terms.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::as_text(data, size);
  for (bool is_language : {false, true}) {
    const auto pack = terms::compile_pack("fuzz", text, is_language);
    for (const auto& group : pack.groups) (void)terms::match_key(group.term);
  }
  // The same text twice: the second pack only adds its id to keys the first defined.
  const terms::NamedPack packs[] = {{"fuzz", text}, {"again", text}};
  const auto set = terms::compile_pack_list(packs);
  (void)set.size();
  (void)terms::parse_common_words(text);
  for (const auto& line : fuzz::split(text, '\n')) (void)terms::parse_term_line(line);
  return 0;
}
