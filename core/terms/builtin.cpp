// The built-in packs and their compiled forms. Each compiled value is a function-local
// static: the first reader compiles it, concurrent readers wait, then all share it.
#include "core/terms/pack_texts.hpp"
#include "core/terms/terms.hpp"

namespace velmora::terms {

const std::vector<TopicPack>& topic_packs() {
  static const std::vector<TopicPack> packs{
      {"tech", pack_texts::tech},
      {"marketing", pack_texts::marketing},
      {"products", pack_texts::products},
  };
  return packs;
}

const std::vector<BuiltinLanguage>& languages() {
  static const std::vector<BuiltinLanguage> rows = [] {
    std::vector<BuiltinLanguage> out;
    // Row order is a contract: replace.cpp addresses German, French and Spanish as rows 2, 3 and
    // 4, and its common word index gives row i bit i.
    for (const auto& [code, text] : {std::pair{std::string_view("nl"), pack_texts::nl},
                                     std::pair{std::string_view("en"), pack_texts::en},
                                     std::pair{std::string_view("de"), pack_texts::de},
                                     std::pair{std::string_view("fr"), pack_texts::fr},
                                     std::pair{std::string_view("es"), pack_texts::es}}) {
      out.push_back(BuiltinLanguage{code, text, parse_common_words(text)});
    }
    return out;
  }();
  return rows;
}

namespace {
// The entries are views into the static tables, so building this list afresh for each caller
// copies no pack text.
std::vector<NamedPack> topic_pack_list() {
  std::vector<NamedPack> list;
  for (const auto& pack : topic_packs()) list.push_back(NamedPack{pack.name, pack.text});
  return list;
}
}  // namespace

std::vector<TermSet> language_pack_lists() {
  std::vector<TermSet> sets;
  for (const auto& language : languages()) {
    // Topic packs go in before the language pack, and the first definition of a key wins, so a key
    // in both would keep the topic pack's term. Sets are pushed in row order, so set i belongs to
    // languages()[i].
    auto list = topic_pack_list();
    list.push_back(NamedPack{language.code, language.text});
    sets.push_back(compile_pack_list(list));
  }
  return sets;
}

std::vector<CompiledPack> collect_builtin_packs() {
  // Topics come first, then the languages in row order: indexes 0 to 2 are topics and 3 to 7 are
  // languages.
  auto packs = compile_packs(topic_pack_list(), false);
  std::vector<NamedPack> language_list;
  for (const auto& language : languages()) language_list.push_back(NamedPack{language.code, language.text});
  for (auto& pack : compile_packs(language_list, true)) packs.push_back(std::move(pack));
  return packs;
}

const std::vector<TermSet>& language_sets() {
  static const std::vector<TermSet> sets = language_pack_lists();
  return sets;
}

const TermSet& topic_set() {
  // Holds the topic packs alone; choose_set falls back to it when no language is known.
  static const TermSet set = compile_pack_list(topic_pack_list());
  return set;
}

const std::vector<CompiledPack>& builtin_packs() {
  static const std::vector<CompiledPack> packs = collect_builtin_packs();
  return packs;
}

}  // namespace velmora::terms
