/*
 * Decides whether a transcript can pass as one short, clean sentence. The check trims the text and
 * then uses two forms of it: a lower-cased word list for the length, filler and repetition rules,
 * and the decoded code points for the capital, the end mark and the inner punctuation. The first
 * rule that fails gives false, and no state is kept between calls.
 */
#include "core/text/clean.hpp"

#include <algorithm>

#include "core/unicode/unicode.hpp"

namespace velmora::text {

namespace {

constexpr std::size_t kMaxWords = 8;

bool is_upper_letter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && unicode::is_uppercase(c)); }

bool is_inner_mark(char32_t c) {
  return c == ':' || c == ';' || c == '!' || c == '-' || c == '.' || c == '?' || c == 0x2026;
}

// Expects a word from word_list, since the comparison is exact and the list is lower case.
bool is_filler(std::string_view word) {
  return std::find(FILLER_WORDS.begin(), FILLER_WORDS.end(), word) != FILLER_WORDS.end();
}

}  // namespace

std::string_view trim_non_alphanumeric(std::string_view word) {
  // begin starts past end, so a word without alphanumerics yields an empty view. Marks between
  // alphanumerics stay: `(can't),` gives `can't`.
  std::size_t begin = word.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < word.size();) {
    const std::size_t start = pos;
    if (unicode::is_alphanumeric(unicode::next_code_point(word, pos))) {
      begin = std::min(begin, start);
      end = pos;
    }
  }
  return begin < end ? word.substr(begin, end - begin) : std::string_view{};
}

std::vector<std::string> word_list(std::string_view text) {
  std::vector<std::string> words;
  for (auto piece : unicode::split_white_space(text)) {
    const auto core = trim_non_alphanumeric(piece);
    if (!core.empty()) words.push_back(unicode::to_lower(core));
  }
  return words;
}

bool has_repeated_word(std::span<const std::string> words) {
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i] == words[i - 1]) return true;
  }
  return false;
}

bool has_repeated_pair(std::span<const std::string> words) {
  // Adding to i avoids the unsigned wrap that `size() - 3` would have on short lists.
  for (std::size_t i = 0; i + 3 < words.size(); ++i) {
    if (words[i] == words[i + 2] && words[i + 1] == words[i + 3]) return true;
  }
  return false;
}

bool is_clean_transcript(std::string_view text) {
  const std::string_view t = unicode::trim(text);
  const auto words = word_list(t);
  if (words.empty() || words.size() > kMaxWords) return false;

  std::vector<char32_t> chars;
  for (std::size_t pos = 0; pos < t.size();) chars.push_back(unicode::next_code_point(t, pos));
  // front and back are valid because a non-empty word list implies at least one character.
  if (!is_upper_letter(chars.front())) return false;
  const char32_t last = chars.back();
  if (last != '.' && last != '?' && last != '!') return false;
  std::size_t commas = 0;
  // Stops before the last character, so the closing mark is not taken for an inner one; `Yes..`
  // still fails on its first dot.
  for (std::size_t i = 0; i + 1 < chars.size(); ++i) {
    if (is_inner_mark(chars[i])) return false;
    if (chars[i] == ',') ++commas;
    if (chars[i] >= '0' && chars[i] <= '9') return false;
  }
  if (commas > 1) return false;
  if (std::any_of(words.begin(), words.end(), is_filler)) return false;
  return !has_repeated_word(words) && !has_repeated_pair(words);
}

}  // namespace velmora::text
