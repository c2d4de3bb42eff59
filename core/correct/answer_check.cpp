#include "core/correct/answer_check.hpp"

#include "core/unicode/unicode.hpp"

namespace velmora::correct {

std::size_t word_count(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const bool space = unicode::is_white_space(unicode::next_code_point(text, pos));
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

bool looks_like_correction(std::string_view text, std::string_view answer) {
  if (answer.find("<transcript>") != std::string_view::npos) return false;
  const std::size_t t = word_count(text);
  const std::size_t a = word_count(answer);
  if (a > t + t / 2 + 5) return false;
  return 2 * a + 3 >= t;
}

}  // namespace velmora::correct
