// Term replacement: rewrites spoken forms of names and jargon into their written form.
#include <algorithm>
#include <array>
#include <cstdint>

#include "core/terms/terms.hpp"
#include "core/unicode/unicode.hpp"

namespace velmora::terms {

namespace {

// Longest phrase tried, in transcript words. A pack alias whose key has seven or more words would
// be compiled but could not match.
constexpr std::size_t kMaxPhrase = 6;
constexpr std::size_t kGerman = 2, kFrench = 3, kSpanish = 4;  // rows of languages()

// ASCII is settled by range. Between "Z" and U+00C0 there is no capital letter, so the Unicode
// lookup is needed only from U+00C0 on.
bool is_upper_letter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && unicode::is_uppercase(c)); }

bool starts_with_upper_letter(std::string_view text) {
  if (text.empty()) return false;
  std::size_t pos = 0;
  return is_upper_letter(unicode::next_code_point(text, pos));
}

// A term with a capital or a digit is written exactly as listed.
bool has_fixed_case(std::string_view term) {
  // "JavaScript" stops at its J and "k8s" at its 8, so both are fixed; "maandag" runs to the end
  // and may still get a capital at a sentence start.
  for (std::size_t pos = 0; pos < term.size();) {
    const char32_t c = unicode::next_code_point(term, pos);
    if (is_upper_letter(c) || (c >= '0' && c <= '9')) return true;
  }
  return false;
}

void append_capitalised(std::string& out, std::string_view text) {
  if (text.empty()) return;
  std::size_t pos = 0;
  // Decoding moves pos past the whole first character, so for "über" the two bytes of the first
  // letter are replaced and the copy resumes at "ber".
  unicode::append_upper(out, unicode::next_code_point(text, pos));
  out.append(text.substr(pos));
}

bool contains(std::span<const std::string> list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Common word -> bit per language row holding it.
const std::unordered_map<std::string, std::uint8_t>& common_word_index() {
  // A word in rows 0 and 2 would hold 1 | 4 = 5. The eight bits allow eight languages; the bit of
  // a ninth row would be cut off by the cast.
  static const auto index = [] {
    std::unordered_map<std::string, std::uint8_t> out;
    const auto& rows = languages();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      for (const auto& word : rows[i].common_words) out[word] |= static_cast<std::uint8_t>(1u << i);
    }
    return out;
  }();
  return index;
}

// The lookup is exact, so the caller must lower-case first; 0 means the word is in no list.
std::uint8_t common_word_mask(const std::string& lowered) {
  const auto& index = common_word_index();
  const auto it = index.find(lowered);
  return it == index.end() ? 0 : it->second;
}

// Full lower case; ASCII needs no trip through ICU.
std::string lower_word(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (auto& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    return out;
  }
  return unicode::to_lower(text);
}

// The common word lists write "can't" and "c'est" with the ASCII apostrophe, so a typographic one
// has to be replaced before the lookup. Other bytes are copied one at a time, which leaves UTF-8
// sequences intact.
std::string with_straight_apostrophes(std::string_view text) {
  static constexpr std::string_view kRightQuote = "\xE2\x80\x99";  // U+2019
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text.substr(i, kRightQuote.size()) == kRightQuote) {
      out += '\'';
      i += kRightQuote.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

bool ends_sentence(const Token& before, const TermSet& set) {
  const std::string_view word = before.word;
  // back() needs a non-empty word, which tokenize guarantees: it stores a token only after finding
  // a character that is not white space.
  const char last = word.back();
  if (last == '!' || last == '?') return true;
  if (last != '.') return false;
  // A dot that belongs to a known abbreviation ("bijv.", "usw.") does not end the sentence.
  const TermEntry* entry = set.find(before.key);
  // "bijv." has the key "bijv", whose Dutch term ends in a dot, so the next word is not
  // capitalised. "npm." finds the term "npm" without a dot, so there the sentence does end.
  return !(entry && entry->term.ends_with('.'));
}

// Writes one match in place of tokens pos to pos + n - 1: the punctuation before the first word,
// the term, then the punctuation after the last. The caller has already written the gap before the
// first word; gaps inside the phrase are dropped because the term brings its own spacing.
void write_match(std::string& out, std::span<const Token> tokens, std::size_t pos, std::size_t n, const TermEntry& entry,
                 const ChosenSet& chosen) {
  const std::string_view term = entry.term;
  const SplitToken written = split_token(term);
  const SplitToken& first = tokens[pos].split;
  const SplitToken& last = tokens[pos + n - 1].split;

  std::string_view lead = first.lead;
  // Punctuation that is part of the term must not appear twice, so what the term itself begins
  // with is taken off the token's lead. The trail below gets the same treatment.
  if (lead.ends_with(written.lead)) lead.remove_suffix(written.lead.size());
  out.append(lead);

  bool capital = false;
  // Terms marked keep_lower or with a capital or digit skip the whole choice and are written as
  // listed.
  if (!entry.keep_lower && !has_fixed_case(term)) {
    const bool sentence_start = pos == 0 || ends_sentence(tokens[pos - 1], *chosen.set);
    if (sentence_start) {
      capital = true;
    } else if (chosen.language &&
               (*chosen.language == kGerman || *chosen.language == kFrench || *chosen.language == kSpanish)) {
      // Whisper's capital inside a sentence (German nouns) is kept.
      capital = starts_with_upper_letter(first.core);
    }
  }
  if (capital) {
    append_capitalised(out, term);
  } else {
    out.append(term);
  }

  std::string_view trail = last.trail;
  // For "bijv.," the token's trail is ".," and the term's is ".", which leaves "," and gives
  // "bijv.,"; without this step the dot would be doubled.
  if (trail.starts_with(written.trail)) trail.remove_prefix(written.trail.size());
  out.append(trail);
}

}  // namespace

// Gaps, words and tail together give back the text byte for byte, which lets apply_terms copy
// whatever it does not replace. They are views, so the text must outlive the result. For "a  b "
// the gaps are empty and two spaces, and the tail is one space.
Tokens tokenize(std::string_view text) {
  Tokens result;
  std::size_t gap_start = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    if (unicode::is_white_space(unicode::next_code_point(text, next))) {
      pos = next;
      continue;
    }
    const std::size_t word_start = pos;
    while (pos < text.size()) {
      // next is a probe: pos moves only once the character is known to belong to the word, so the
      // white space that ends a word becomes the start of the next gap.
      next = pos;
      if (unicode::is_white_space(unicode::next_code_point(text, next))) break;
      pos = next;
    }
    Token token;
    token.gap = text.substr(gap_start, word_start - gap_start);
    token.word = text.substr(word_start, pos - word_start);
    token.split = split_token(token.word);
    token.key = fold_match_chars(token.split.core);
    result.tokens.push_back(std::move(token));
    gap_start = pos;
  }
  result.tail = text.substr(gap_start);
  return result;
}

std::vector<std::size_t> languages_with_common_word(std::string_view lowered_word) {
  std::vector<std::size_t> rows;
  const std::uint8_t mask = common_word_mask(std::string(lowered_word));
  for (std::size_t i = 0; i < languages().size(); ++i) {
    if (mask & (1u << i)) rows.push_back(i);
  }
  return rows;
}

// Counts the words that point to exactly one language and returns the row with the highest count.
// Gives nothing when no word counts or when the highest count is shared, so the caller can fall
// back to the topic set.
std::optional<std::size_t> guess_language(std::span<const Token> tokens) {
  std::array<std::size_t, 8> counts{};
  const std::size_t language_count = std::min(languages().size(), counts.size());
  for (const auto& token : tokens) {
    if (token.split.core.empty()) continue;
    const std::uint8_t mask = common_word_mask(lower_word(with_straight_apostrophes(token.split.core)));
    // mask & (mask - 1) clears the lowest set bit, so it is non-zero when a second one is set: 5 &
    // 4 = 4 is skipped, 4 & 3 = 0 is counted.
    if (mask == 0 || (mask & (mask - 1)) != 0) continue;  // in no list, or in more than one
    for (std::size_t i = 0; i < language_count; ++i) {
      if (mask & (1u << i)) ++counts[i];
    }
  }
  std::size_t best = 0;
  for (std::size_t i = 1; i < language_count; ++i) {
    if (counts[i] > counts[best]) best = i;
  }
  if (counts[best] == 0) return std::nullopt;
  // The strict comparison above keeps the first of equal rows, so a tie has to be looked for
  // separately: counts of 2 for Dutch and 2 for English give no guess.
  for (std::size_t i = 0; i < language_count; ++i) {
    if (i != best && counts[i] == counts[best]) return std::nullopt;
  }
  return best;
}

ChosenSet choose_set(std::string_view language_setting, std::span<const Token> tokens) {
  const auto& sets = language_sets();
  const auto& rows = languages();
  std::optional<std::size_t> index;
  if (language_setting == "auto" || language_setting.empty()) {
    index = guess_language(tokens);
  } else {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].code == language_setting) index = i;
    }
  }
  // A language code without a row also lands here: it gets the topic terms and is not replaced by
  // a guess. The pointers lead to function-local statics, so a ChosenSet stays usable after this
  // call.
  if (!index) return ChosenSet{&topic_set(), std::nullopt};
  return ChosenSet{&sets[*index], index};
}

// Built like the pack keys, so a custom entry of several words can be compared with a whole
// phrase.
std::string custom_word_key(std::string_view word) { return joined_match_key(word); }

std::vector<std::string> custom_word_keys(std::span<const std::string> words) {
  std::vector<std::string> keys;
  keys.reserve(words.size());
  for (const auto& word : words) keys.push_back(custom_word_key(word));
  return keys;
}

std::vector<std::string> phrase_keys(std::span<const Token> tokens) {
  std::vector<std::string> keys;
  keys.reserve(tokens.size());
  for (const auto& token : tokens) keys.push_back(token.key);
  return keys;
}

// Looks up the n words from pos as one phrase. Null means only that this length does not match
// here; the caller goes on to shorter ones.
const TermEntry* match_phrase(std::span<const Token> tokens, std::size_t pos, std::size_t n,
                              std::span<const std::string> custom_keys, const ChosenSet& chosen,
                              const Disabled& disabled) {
  if (n == 0 || pos + n > tokens.size() || chosen.set == nullptr) return nullptr;
  // Punctuation may stand only before the first word and after the last.
  for (std::size_t i = pos; i < pos + n; ++i) {
    // "java, script" stops here because of the comma, while "(java script)" passes: its brackets
    // are outside the phrase and write_match puts them back.
    if (i + 1 < pos + n && !tokens[i].split.trail.empty()) return nullptr;
    if (i > pos && !tokens[i].split.lead.empty()) return nullptr;
  }
  std::string key;
  if (n == 1) {
    key = tokens[pos].key;
  } else {
    // Must give the same layout as joined_match_key, which made the keys in the set: "Java Script"
    // becomes "java script" with one space, whatever the gap was.
    for (std::size_t i = pos; i < pos + n; ++i) {
      if (i > pos) key += ' ';
      key += tokens[i].key;
    }
  }
  // A custom word blocks the pack term with exactly the same key: "javascript" protects the single
  // word but not the phrase "java script". Empty keys are turned away first, so an empty custom
  // key has no effect.
  if (key.empty() || contains(custom_keys, key)) return nullptr;
  const TermEntry* entry = chosen.set->find(key);
  if (entry == nullptr) return nullptr;
  // One pack that is on and has not switched the term off is enough to keep the entry. Switches
  // name the written term, as in "tech:JavaScript", so they cover its aliases too.
  for (const auto& list : entry->lists) {
    if (contains(disabled.lists, list)) continue;
    std::string switched_off = list;
    switched_off += ':';
    switched_off += entry->term;
    if (!contains(disabled.terms, switched_off)) return entry;
  }
  return nullptr;
}

std::string apply_terms(std::string_view text, std::string_view language, std::span<const std::string> words,
                        std::span<const std::string> disabled_lists, std::span<const std::string> disabled_terms) {
  const Tokens tokenized = tokenize(text);
  const auto& tokens = tokenized.tokens;
  const ChosenSet chosen = choose_set(language, tokens);
  const std::vector<std::string> custom_keys = custom_word_keys(words);
  const Disabled disabled{disabled_lists, disabled_terms};

  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t pos = 0; pos < tokens.size();) {
    out.append(tokens[pos].gap);
    const std::size_t longest = std::min(kMaxPhrase, tokens.size() - pos);
    std::size_t matched = 0;
    // Longest first, so "ruby on rails" is taken as a whole before "ruby" alone is tried. At least
    // one token is left here, so n starts at 1 or more and the loop ends at 0 without wrapping.
    for (std::size_t n = longest; n >= 1; --n) {
      if (const TermEntry* entry = match_phrase(tokens, pos, n, custom_keys, chosen, disabled)) {
        write_match(out, tokens, pos, n, *entry, chosen);
        matched = n;
        break;
      }
    }
    if (matched == 0) {
      out.append(tokens[pos].word);
      // An unmatched word is copied with its punctuation and counts as one, so the loop moves on.
      matched = 1;
    }
    // Matched words are passed over and the output is not scanned again, so a written term cannot
    // set off another replacement.
    pos += matched;
  }
  out.append(tokenized.tail);
  return out;
}

}  // namespace velmora::terms
