/*
 * Turns pack text into match sets and display lists, and makes the keys by which terms are found.
 * Lines go through parse_term_line; compile_pack then groups them by term for display, while
 * compile_pack_list defines a key for each candidate in a TermSet. A key is made by cutting at
 * white space, stripping outer punctuation with split_token, then dropping inner marks and
 * lower-casing. tokenize in replace.cpp uses the same split and fold for transcript words, so both
 * sides must keep sharing these functions or lookups miss.
 */
#include "core/terms/terms.hpp"

#include <algorithm>

#include "core/unicode/unicode.hpp"

namespace velmora::terms {

namespace {

std::string_view trim(std::string_view text) { return unicode::trim(text); }

// Lines end at "\n"; a final line without one still counts.
template <class Visit>
void for_each_line(std::string_view text, Visit visit) {
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      // Text that ends in a line break leaves start equal to the size, and no extra empty line is
      // visited.
      if (start < text.size()) visit(text.substr(start));
      return;
    }
    visit(text.substr(start, end - start));
    start = end + 1;
  }
}

// Candidates of a line in the order they are offered: own first, then the aliases.
template <class Visit>
void for_each_candidate(const TermLine& line, Visit visit) {
  if (line.own) visit(*line.own);
  for (const auto& alias : line.aliases) visit(alias);
}

// Marks that vary between spellings vanish inside a word, so "java-script" and "javascript" share
// a key, as do "KPI's" and "kpis".
bool is_folded_away(char32_t c) {
  return c == '\'' || c == '-' || c == '.' || c == '/' || c == '_' || c == 0x00B7 || c == 0x2019;
}

}  // namespace

// The pointer survives later define calls, because unordered_map does not move its elements when
// it rehashes.
const TermEntry* TermSet::find(std::string_view key) const {
  const auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

void TermSet::define(std::string key, std::string_view term, bool keep_lower, std::string_view pack_id) {
  auto it = entries_.find(std::string_view(key));
  if (it == entries_.end()) {
    it = entries_.emplace(std::move(key), TermEntry{std::string(term), {}, keep_lower}).first;
  }
  auto& lists = it->second.lists;
  // One pack often reaches a key twice, as "JavaScript" and its alias "java-script" do, so its id
  // is added only once.
  if (std::find(lists.begin(), lists.end(), pack_id) == lists.end()) lists.emplace_back(pack_id);
}

std::optional<TermLine> parse_term_line(std::string_view raw) {
  const std::string_view line = trim(raw);
  // "# common:" lines are skipped here as comments; parse_common_words reads them separately.
  if (line.empty() || line.front() == '#') return std::nullopt;

  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = line.find('|', start);
    pieces.push_back(line.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }

  TermLine out;
  std::string_view head = trim(pieces.front());
  bool aliases_only = false;
  // Both marks may stand together in either order, so a term itself cannot begin with "=" or "~".
  while (!head.empty() && (head.front() == '=' || head.front() == '~')) {
    if (head.front() == '=') out.keep_lower = true;
    if (head.front() == '~') aliases_only = true;
    head.remove_prefix(1);
  }
  out.term = std::string(head);
  // For "~.NET | dotnet | dot net" own stays empty, so the key "net" is not defined and the
  // ordinary word is left alone.
  if (!aliases_only) out.own = out.term;
  for (std::size_t i = 1; i < pieces.size(); ++i) out.aliases.emplace_back(trim(pieces[i]));
  return out;
}

// Builds the display form. Lines with the same term are merged into one group, and only aliases
// that differ from the term and from each other are kept, compared as written and not by key.
CompiledPack compile_pack(std::string_view pack_id, std::string_view text, bool is_language) {
  CompiledPack pack;
  pack.name = std::string(pack_id);
  pack.is_language = is_language;
  for_each_line(text, [&](std::string_view raw) {
    const auto line = parse_term_line(raw);
    if (!line) return;
    auto group = std::find_if(pack.groups.begin(), pack.groups.end(),
                              [&](const TermGroup& g) { return g.term == line->term; });
    if (group == pack.groups.end()) {
      pack.groups.push_back(TermGroup{line->term, {}});
      // push_back may move the groups, so the iterator is taken anew.
      group = std::prev(pack.groups.end());
    }
    for_each_candidate(*line, [&](const std::string& candidate) {
      if (candidate.empty() || candidate == line->term) return;
      if (std::find(group->aliases.begin(), group->aliases.end(), candidate) != group->aliases.end()) return;
      group->aliases.push_back(candidate);
    });
  });
  return pack;
}

std::vector<CompiledPack> compile_packs(std::span<const NamedPack> packs, bool is_language) {
  std::vector<CompiledPack> out;
  out.reserve(packs.size());
  for (const auto& pack : packs) out.push_back(compile_pack(pack.id, pack.text, is_language));
  return out;
}

// Pack order matters: when two packs give the same key, the earlier one decides the written term
// and the later one only adds its id.
TermSet compile_pack_list(std::span<const NamedPack> packs) {
  TermSet set;
  for (const auto& pack : packs) {
    for_each_line(pack.text, [&](std::string_view raw) {
      const auto line = parse_term_line(raw);
      if (!line) return;
      for_each_candidate(*line, [&](const std::string& candidate) {
        std::string key = joined_match_key(candidate);
        // An empty piece, or one of punctuation alone, has no key and must not be defined.
        if (key.empty()) return;
        set.define(std::move(key), line->term, line->keep_lower, pack.id);
      });
    });
  }
  return set;
}

// Words are kept as the pack writes them, neither lower-cased nor folded, so the pack must list
// them in the lower case that lookups use.
std::vector<std::string> parse_common_words(std::string_view text) {
  static constexpr std::string_view kPrefix = "# common:";
  std::vector<std::string> words;
  for_each_line(text, [&](std::string_view raw) {
    const std::string_view line = trim(raw);
    if (!line.starts_with(kPrefix)) return;
    for (auto word : unicode::split_white_space(line.substr(kPrefix.size()))) words.emplace_back(word);
  });
  return words;
}

// "#", "&" and "+" count as part of a word, which keeps "C#" and "C++" apart from "C".
bool is_core_char(char32_t c) { return c == '#' || c == '&' || c == '+' || unicode::is_alphanumeric(c); }

SplitToken split_token(std::string_view token) {
  std::size_t first = std::string_view::npos;
  std::size_t last_end = 0;
  for (std::size_t pos = 0; pos < token.size();) {
    const std::size_t start = pos;
    const char32_t c = unicode::next_code_point(token, pos);
    if (is_core_char(c)) {
      if (first == std::string_view::npos) first = start;
      // Moves on at each core character, so inner punctuation stays in the core: "(ge-update)."
      // splits into "(", "ge-update" and ").".
      last_end = pos;
    }
  }
  // A token of punctuation alone goes into the lead, and that makes match_phrase refuse it after
  // the first word of a phrase.
  if (first == std::string_view::npos) return SplitToken{token, {}, {}};
  return SplitToken{token.substr(0, first), token.substr(first, last_end - first), token.substr(last_end)};
}

void append_folded(std::string& out, std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const unsigned char byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {  // ASCII needs no decoding
      ++pos;
      if (!is_folded_away(byte)) unicode::append_lower(out, byte);
      continue;
    }
    const char32_t c = unicode::next_code_point(text, pos);
    if (!is_folded_away(c)) unicode::append_lower(out, c);
  }
}

std::string fold_match_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_folded(out, text);
  return out;
}

std::string match_key(std::string_view token) { return fold_match_chars(split_token(token).core); }

bool first_match_key(std::string_view text, std::size_t& pos, std::string& key) {
  while (pos < text.size()) {
    // Skip white space, then take one word.
    std::size_t word_start = pos;
    while (pos < text.size()) {
      std::size_t next = pos;
      if (!unicode::is_white_space(unicode::next_code_point(text, next))) break;
      pos = next;
      word_start = pos;
    }
    while (pos < text.size()) {
      std::size_t next = pos;
      if (unicode::is_white_space(unicode::next_code_point(text, next))) break;
      pos = next;
    }
    // Only white space was left, so there is no word to take.
    if (pos == word_start) return false;
    key = match_key(text.substr(word_start, pos - word_start));
    // A word without a core, such as a lone dash, has an empty key; the loop goes on to the next
    // word.
    if (!key.empty()) return true;
  }
  return false;
}

std::vector<std::string> match_keys(std::string_view text) {
  std::vector<std::string> keys;
  std::size_t pos = 0;
  // Moved out on each round; first_match_key assigns it anew before returning true.
  std::string key;
  while (first_match_key(text, pos, key)) keys.push_back(std::move(key));
  return keys;
}

std::string joined_match_key(std::string_view text) {
  std::string joined;
  for (const auto& key : match_keys(text)) {
    if (!joined.empty()) joined += ' ';
    joined += key;
  }
  return joined;
}

}  // namespace velmora::terms
