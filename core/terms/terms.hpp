#pragma once
// Term packs: the line format, the token split and match key, and the compiled forms
// (match sets for lookups, display lists for the settings page).
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmora::terms {

// One entry line of a pack.
struct TermLine {
  std::string term;
  std::optional<std::string> own;  // absent for an aliases-only ("~") line
  bool keep_lower = false;         // "=": stays lower case at a sentence start too
  std::vector<std::string> aliases;  // in line order, empty pieces kept
};

// One term of a pack with its aliases, for display.
struct TermGroup {
  std::string term;
  std::vector<std::string> aliases;
};

struct CompiledPack {
  std::vector<TermGroup> groups;  // in order of first appearance
  std::string name;
  bool is_language = false;
};

struct TermEntry {
  std::string term;                // written for a match
  std::vector<std::string> lists;  // packs defining the key, in order of first definition
  bool keep_lower = false;
};

// Match key -> entry; read-only once built. Lookups take a string_view without copying.
class TermSet {
 public:
  const TermEntry* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // First definition of a key wins; a later one only adds its pack id.
  void define(std::string key, std::string_view term, bool keep_lower, std::string_view pack_id);

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, TermEntry, Hash, std::equal_to<>> entries_;
};

// lead + core + trail give the whole token; the core runs from the first to the last
// alphanumeric, "#", "&" or "+" character.
struct SplitToken {
  std::string_view lead;
  std::string_view core;
  std::string_view trail;
};

struct TopicPack {
  std::string_view name;
  std::string_view text;
};

struct BuiltinLanguage {
  std::string_view code;
  std::string_view text;
  std::vector<std::string> common_words;
};

struct NamedPack {
  std::string_view id;
  std::string_view text;
};

// Parsing and compiling.
std::optional<TermLine> parse_term_line(std::string_view line);
CompiledPack compile_pack(std::string_view pack_id, std::string_view text, bool is_language);
std::vector<CompiledPack> compile_packs(std::span<const NamedPack> packs, bool is_language);
TermSet compile_pack_list(std::span<const NamedPack> packs);
// The words of the "# common:" lines of a language pack, in order.
std::vector<std::string> parse_common_words(std::string_view text);

// Token split and match key.
bool is_core_char(char32_t c);
SplitToken split_token(std::string_view token);
std::string fold_match_chars(std::string_view text);
void append_folded(std::string& out, std::string_view text);
std::string match_key(std::string_view token);
// Skips leading words whose key is empty; returns false when no key is left. `pos` moves past the word.
bool first_match_key(std::string_view text, std::size_t& pos, std::string& key);
std::vector<std::string> match_keys(std::string_view text);
// match_keys joined by single spaces.
std::string joined_match_key(std::string_view text);

// Built-in tables, in their fixed order.
const std::vector<TopicPack>& topic_packs();      // tech, marketing, products
const std::vector<BuiltinLanguage>& languages();  // nl, en, de, fr, es
// Compiled once on first use, then shared read-only by every thread.
const std::vector<TermSet>& language_sets();  // one per languages() row
const TermSet& topic_set();
const std::vector<CompiledPack>& builtin_packs();
std::vector<CompiledPack> collect_builtin_packs();
std::vector<TermSet> language_pack_lists();

// Term replacement.
// A word of a transcript with the white space before it, split and keyed once.
struct Token {
  std::string_view gap;
  std::string_view word;
  SplitToken split;
  std::string key;  // match key of the word, possibly empty
};
struct Tokens {
  std::vector<Token> tokens;
  std::string_view tail;  // white space after the last word (all of a text without words)
};
Tokens tokenize(std::string_view text);

// A match set with the language it belongs to (none for the topic set).
struct ChosenSet {
  const TermSet* set = nullptr;
  std::optional<std::size_t> language;  // index into languages()
};
ChosenSet choose_set(std::string_view language_setting, std::span<const Token> tokens);
std::optional<std::size_t> guess_language(std::span<const Token> tokens);

struct Disabled {
  std::span<const std::string> lists;  // pack ids
  std::span<const std::string> terms;  // "pack:term"
};

std::vector<std::string> phrase_keys(std::span<const Token> tokens);
const TermEntry* match_phrase(std::span<const Token> tokens, std::size_t pos, std::size_t n,
                              std::span<const std::string> custom_keys, const ChosenSet& chosen,
                              const Disabled& disabled);

std::string apply_terms(std::string_view text, std::string_view language, std::span<const std::string> words,
                        std::span<const std::string> disabled_lists, std::span<const std::string> disabled_terms);
std::string custom_word_key(std::string_view word);
std::vector<std::string> custom_word_keys(std::span<const std::string> words);
std::vector<std::size_t> languages_with_common_word(std::string_view lowered_word);

}  // namespace velmora::terms
