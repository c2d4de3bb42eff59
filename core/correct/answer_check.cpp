/*
 * Measures and cleans an AI answer with plain text rules. One function strips control characters,
 * and another compares word counts of the sent text and the answer. None of them keeps state.
 */
#include "core/correct/answer_check.hpp"

#include "core/unicode/unicode.hpp"

namespace velmora::correct {

std::size_t word_count(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < text.size();) {
    // next_code_point moves pos forward; the loop has no step of its own.
    const bool space = unicode::is_white_space(unicode::next_code_point(text, pos));
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

std::string remove_control_characters(std::string_view answer) {
  std::string out;
  out.reserve(answer.size());
  for (std::size_t i = 0; i < answer.size(); ++i) {
    const auto byte = static_cast<unsigned char>(answer[i]);
    if ((byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7F) continue;
    // U+0080 to U+009F are the two bytes C2 80 to C2 9F in UTF-8.
    if (byte == 0xC2 && i + 1 < answer.size()) {
      const auto next = static_cast<unsigned char>(answer[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        // Skips the second byte too, as a lone continuation byte would be invalid UTF-8.
        ++i;
        continue;
      }
    }
    out += answer[i];
  }
  return out;
}

bool looks_like_correction(std::string_view text, std::string_view answer) {
  if (answer.find("<transcript>") != std::string_view::npos) return false;
  const std::size_t t = word_count(text);
  const std::size_t a = word_count(answer);
  // For 10 words sent, 4 to 20 words pass. The constants give short texts room: for 3 words sent,
  // even an empty answer passes here.
  if (a > t + t / 2 + 5) return false;
  return 2 * a + 3 >= t;
}

}  // namespace velmora::correct
