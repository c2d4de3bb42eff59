// The shipped packs: their tables, counts, common words, and the compiled shared data.
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/terms/terms.hpp"

namespace velmora::terms {
namespace {

using Strings = std::vector<std::string>;

// Expected figures for one pack, counted in parsed entry lines; comments and blank lines do not
// count.
struct PackCounts {
  const char* id;
  std::size_t entries;
  std::size_t aliases_only;  // "~"
  std::size_t keep_lower;    // "="
};

// Must stay in the order of builtin_packs(), because the tests pair the two by index. A change to
// a pack file that adds or removes entries or marks needs its row here updated.
constexpr PackCounts kPackCounts[] = {
    {"tech", 634, 15, 11}, {"marketing", 145, 1, 0}, {"products", 165, 0, 0}, {"nl", 443, 1, 0},
    {"en", 141, 0, 0},     {"de", 103, 0, 0},        {"fr", 88, 0, 0},        {"es", 89, 0, 0},
};

// Finds the raw text of a topic or language pack by id; an unknown id gives an empty view.
std::string_view pack_text(std::string_view id) {
  for (const auto& pack : topic_packs()) {
    if (pack.name == id) return pack.text;
  }
  for (const auto& language : languages()) {
    if (language.code == id) return language.text;
  }
  return {};
}

// Cuts the lines itself because the line walker in terms.cpp is local to that file. When the last
// line has no line break, end becomes the size and start goes one past it, which ends the loop.
std::vector<TermLine> entries_of(std::string_view text) {
  std::vector<TermLine> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (auto line = parse_term_line(text.substr(start, end - start))) lines.push_back(std::move(*line));
    start = end + 1;
  }
  return lines;
}

bool has_line(std::string_view text, std::string_view line) {
  // The line breaks on both sides demand a whole line: "Haskell" does not match "Haskell | alias".
  // The first line of a pack cannot be found this way, nor a last one without a line break.
  const std::string wanted = "\n" + std::string(line) + "\n";
  return text.find(wanted) != std::string_view::npos;
}

TEST(BuiltinPacks, TablesInTheirOrder) {
  Strings topics;
  for (const auto& pack : topic_packs()) topics.emplace_back(pack.name);
  EXPECT_EQ(topics, (Strings{"tech", "marketing", "products"}));
  Strings codes;
  for (const auto& language : languages()) codes.emplace_back(language.code);
  EXPECT_EQ(codes, (Strings{"nl", "en", "de", "fr", "es"}));

  const auto& packs = builtin_packs();
  ASSERT_EQ(packs.size(), 8u);
  for (std::size_t i = 0; i < packs.size(); ++i) {
    EXPECT_EQ(packs[i].name, kPackCounts[i].id);
    // The three topic packs come first, so the language flag starts at index 3.
    EXPECT_EQ(packs[i].is_language, i >= 3);
  }
  EXPECT_EQ(language_sets().size(), 5u);
}

TEST(BuiltinPacks, EntryAndMarkCounts) {
  for (const auto& expected : kPackCounts) {
    SCOPED_TRACE(expected.id);
    const std::string_view text = pack_text(expected.id);
    // Stops the test with a clear message when an id is unknown or a pack is empty, before the
    // counts fail one after another.
    ASSERT_FALSE(text.empty());
    const auto lines = entries_of(text);
    EXPECT_EQ(lines.size(), expected.entries);
    // A missing own is the trace that "~" leaves after parsing, as keep_lower is for "=".
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const TermLine& l) { return !l.own; }),
              static_cast<std::ptrdiff_t>(expected.aliases_only));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const TermLine& l) { return l.keep_lower; }),
              static_cast<std::ptrdiff_t>(expected.keep_lower));
    // Every term is listed once.
    std::set<std::string> terms;
    // insert reports false for a term already seen, and the term is printed so the double line can
    // be found.
    for (const auto& line : lines) EXPECT_TRUE(terms.insert(line.term).second) << line.term;
    // The address difference gives the row's index, which is also the pack's index. compile_pack
    // merges lines with the same term, so group and line counts agree only while no term is
    // repeated.
    EXPECT_EQ(builtin_packs()[static_cast<std::size_t>(&expected - kPackCounts)].groups.size(), lines.size());
  }
}

TEST(BuiltinPacks, CommonWordListsInFull) {
  // One list per languages() row, in the same order. Words are compared in sequence, so moving a
  // word within a pack's common lines also fails the test.
  const std::vector<Strings> expected = {
  // nl
      {"het", "een", "van", "ik", "jij", "dat", "niet", "met", "op", "voor", "maar", "ook", "naar", "wat",
       "bij", "nog", "wel", "dan", "om", "hij", "zij", "wij", "jullie", "ze", "heb", "hebt", "heeft",
       "hebben", "wordt", "kan", "kun", "kunt", "kunnen", "moet", "moeten", "zou", "zal", "gaan", "ga",
       "gaat", "deze", "daar", "geen", "graag", "mijn", "jouw", "hoe", "waarom", "wanneer", "omdat", "zodat",
       "dus", "toch", "goed", "zijn", "heel", "zo", "nee", "wil", "weet", "maken", "doen", "ben", "aan",
       "uit", "mee", "iets", "niets", "veel", "gewoon", "vandaag", "gisteren"},
  // en
      {"the", "and", "to", "are", "were", "be", "been", "i", "you", "she", "they", "it", "that", "this",
       "with", "for", "at", "by", "from", "not", "but", "or", "have", "has", "do", "does", "did", "would",
       "can't", "could", "should", "my", "your", "our", "their", "what", "when", "why", "how", "there",
       "here", "where", "which", "who", "all", "just", "about", "if", "yes", "very", "really", "good",
       "know", "think", "make", "need", "these", "those", "because", "them", "than", "then", "some", "get"},
  // de
      {"der", "das", "und", "ist", "nicht", "ein", "eine", "einen", "einem", "einer", "ich", "sie", "wir",
       "uns", "ihr", "mit", "auf", "für", "von", "zu", "zum", "zur", "dem", "im", "sind", "haben", "habe",
       "hat", "wird", "werden", "wurde", "auch", "noch", "nur", "dass", "sich", "mir", "mich", "dir", "bei",
       "nach", "aus", "über", "kann", "kannst", "können", "muss", "nein", "sehr", "gut", "heute", "gestern",
       "aber", "oder", "wenn", "weil", "jetzt", "bitte", "danke", "schon", "ganz", "doch", "kein", "keine",
       "diese", "dieser", "dieses"},
  // fr
      {"une", "et", "est", "ne", "il", "elle", "nous", "vous", "ils", "elles", "qui", "dans", "pour", "sur",
       "avec", "ce", "cette", "mais", "ou", "où", "au", "aux", "sa", "ses", "mon", "très", "bien", "oui",
       "non", "être", "avoir", "avons", "avez", "fait", "peut", "c'est", "j'ai", "suis", "sont", "était",
       "aussi", "comme", "faire", "tout", "merci", "pourquoi", "quand", "alors", "donc", "parce", "leur",
       "notre", "votre", "ça", "chez", "encore", "toujours", "rien", "sais", "pense", "demain"},
  // es
      {"el", "las", "una", "por", "para", "con", "su", "sus", "lo", "como", "más", "pero", "muy", "sin",
       "también", "hay", "donde", "yo", "esto", "eso", "esta", "este", "está", "están", "porque", "cuando",
       "nosotros", "ella", "gracias", "bueno", "hola", "estoy", "tengo", "tenemos", "puedo", "puedes",
       "quiero", "creo", "del", "fue", "ayer", "mañana", "qué", "sí", "todo", "hacer"},
  };
  const auto& rows = languages();
  ASSERT_EQ(rows.size(), expected.size());
  std::set<std::string> seen;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].code);
    EXPECT_EQ(rows[i].common_words, expected[i]);
    // guess_language skips a word that is in more than one list, so a shared word would add
    // nothing to any language. seen therefore runs across all rows.
    for (const auto& word : rows[i].common_words) EXPECT_TRUE(seen.insert(word).second) << word << " is in two lists";
  }
  // Each result is the languages() row that holds the word: Dutch is 0, English 1, German 2,
  // French 3 and Spanish 4. The samples include an apostrophe and accented letters, which must
  // survive parsing unchanged.
  EXPECT_EQ(languages_with_common_word("het"), (std::vector<std::size_t>{0}));
  EXPECT_EQ(languages_with_common_word("can't"), (std::vector<std::size_t>{1}));
  EXPECT_EQ(languages_with_common_word("für"), (std::vector<std::size_t>{2}));
  EXPECT_EQ(languages_with_common_word("où"), (std::vector<std::size_t>{3}));
  EXPECT_EQ(languages_with_common_word("mañana"), (std::vector<std::size_t>{4}));
  EXPECT_TRUE(languages_with_common_word("Het").empty());  // callers lower-case first
  EXPECT_TRUE(languages_with_common_word("javascript").empty());
}

TEST(BuiltinPacks, TellingRowsAreShippedAsWritten) {
  // Samples of the line format compared with the raw text: plain terms, aliases, both marks, and
  // terms with dots, apostrophes, accents and spaces.
  const struct {
    const char* pack;
    const char* line;
  } rows[] = {
      {"tech", "C# | c sharp | csharp"},
      {"tech", "JavaScript | java script | java-script"},
      {"tech", "Ruby on Rails | ruby on rails | ruby-on-rails | rubyonrails"},
      {"tech", "~.NET | dotnet | dot net"},
      {"tech", "~Vite | vitejs | vite js"},
      {"tech", "~DOM | d o m"},
      {"tech", "=npm | n p m"},
      {"tech", "=pnpm | p npm | p n p m"},
      {"tech", "=npx"},
      {"tech", "=pytest | py test"},
      {"tech", "=k8s | k 8 s"},
      {"tech", "Haskell"},
      {"marketing", "~SEA | s e a"},
      {"nl", "~DUO | d u o"},
      {"nl", "maandag"},
      {"nl", "bijv. | bijv"},
      {"nl", "KPI's | kpis"},
      {"nl", "geüpdatet | geupdate | geupdated | geüpdate | geüpdated | geupdatet | ge-updated | ge-update"},
      {"en", "Monday"},
      {"en", "KPIs | kpi's"},
      {"de", "z. B. | zb | z.b."},
      {"de", "usw. | usw"},
      {"fr", "déjà | deja"},
      {"es", "EE. UU. | eeuu | ee uu | ee.uu."},
  };
  // The whole line must agree, spacing and alias order included, so a reordered alias shows up
  // here even though the compiled keys could stay the same.
  for (const auto& row : rows) EXPECT_TRUE(has_line(pack_text(row.pack), row.line)) << row.pack << ": " << row.line;
}

TEST(BuiltinPacks, NoKeyIsDefinedByTwoPacksOfOneSet) {
  for (std::size_t i = 0; i < languages().size(); ++i) {
    SCOPED_TRACE(languages()[i].code);
    // Set i holds the topic packs and the pack of language i, which is why the other languages are
    // skipped below. The same key may occur in two languages, since they never share a set.
    const TermSet& set = language_sets()[i];
    std::size_t checked = 0;
    for (const auto& pack : builtin_packs()) {
      if (pack.is_language && pack.name != languages()[i].code) continue;
      for (const auto& group : pack.groups) {
        Strings candidates = group.aliases;
        // The display form leaves the term out of its own aliases, so it is added back to check
        // every spelling.
        candidates.push_back(group.term);
        for (const auto& candidate : candidates) {
          const TermEntry* entry = set.find(joined_match_key(candidate));
          if (!entry) continue;  // an aliases-only term
          // With exactly one pack per key, the order in which packs are compiled cannot decide
          // which term is written. If two packs shared a key, lists would hold both ids.
          EXPECT_EQ(entry->lists, (Strings{pack.name})) << candidate;
          ++checked;
        }
      }
    }
    // Guards against passing because lookups found nothing. The smallest set, French, has 634 +
    // 145 + 165 + 88 = 1032 entries, 16 of them aliases-only, which leaves 1016 terms before any
    // alias is counted.
    EXPECT_GT(checked, 1000u);
  }
}

TEST(BuiltinPacks, SetsFollowTheirPacks) {
  const auto& nl = language_sets()[0];
  const auto& en = language_sets()[1];
  // These must be ASSERT checks, because the lines below dereference the pointers.
  ASSERT_NE(nl.find("kpis"), nullptr);
  ASSERT_NE(en.find("kpis"), nullptr);
  // "KPI's" and "KPIs" fold to the same key, so the chosen language alone decides which spelling
  // is written.
  EXPECT_EQ(nl.find("kpis")->term, "KPI's");
  EXPECT_EQ(en.find("kpis")->term, "KPIs");
  EXPECT_EQ(nl.find("kpis")->lists, (Strings{"nl"}));
  EXPECT_EQ(nl.find("java script")->lists, (Strings{"tech"}));
  // ".NET" would have the key "net", but its line is aliases-only, so only the spoken forms such
  // as "dot net" are found.
  EXPECT_EQ(nl.find("net"), nullptr);
  EXPECT_NE(nl.find("dot net"), nullptr);
  // The topic set holds no language pack, so a Dutch weekday is missing there, as it is from the
  // English set.
  EXPECT_EQ(topic_set().find("maandag"), nullptr);
  EXPECT_NE(topic_set().find("c sharp"), nullptr);
  EXPECT_EQ(en.find("maandag"), nullptr);
  EXPECT_TRUE(nl.find("npm")->keep_lower);
}

TEST(BuiltinPacks, DisplayFormListsAliasesOfAliasOnlyTerms) {
  const auto& tech = builtin_packs()[0];
  const auto net = std::find_if(tech.groups.begin(), tech.groups.end(), [](const TermGroup& g) { return g.term == ".NET"; });
  ASSERT_NE(net, tech.groups.end());
  // The "~" mark affects matching only: the settings page still gets the term with its aliases, in
  // line order.
  EXPECT_EQ(net->aliases, (Strings{"dotnet", "dot net"}));
  // Groups keep the order of the pack, so the front is the first entry of the tech text.
  EXPECT_EQ(tech.groups.front().term, "JavaScript");
}

// Threads that all use the packs for the first time at once must each see the complete
// compilation, the same as a fresh one made afterwards.
TEST(BuiltinPacks, FirstUseFromManyThreadsSeesTheWholeCompilation) {
  // What one thread saw, reduced to names and sizes, so that a partly built table would show as a
  // difference.
  struct Seen {
    std::vector<std::pair<std::string, std::size_t>> packs;  // name, groups
    std::vector<std::size_t> language_sizes;
    std::size_t topic_size = 0;
  };
  // Touches all three shared tables, so each thread goes through the first-use path of every one
  // of them.
  const auto look = [] {
    Seen seen;
    for (const auto& pack : builtin_packs()) seen.packs.emplace_back(pack.name, pack.groups.size());
    for (const auto& set : language_sets()) seen.language_sizes.push_back(set.size());
    seen.topic_size = topic_set().size();
    return seen;
  };
  // The vector keeps its size from here on, because each thread holds a reference to its own slot.
  // No two threads write to the same one, so no lock is needed.
  std::vector<Seen> seen(8);
  std::latch start(static_cast<std::ptrdiff_t>(seen.size()));
  std::vector<std::thread> threads;
  for (auto& slot : seen) {
    threads.emplace_back([&start, &slot, &look] {
      // Holds each thread until all eight have arrived, so that the first calls overlap as much as
      // possible instead of following the order of thread creation.
      start.arrive_and_wait();
      slot = look();
    });
  }
  // Joining comes before any read of seen; it also makes the threads' writes visible here.
  for (auto& thread : threads) thread.join();

  Seen fresh;
  // collect_builtin_packs compiles again on each call and bypasses the shared static, so this is
  // an independent result to compare with.
  for (const auto& pack : collect_builtin_packs()) fresh.packs.emplace_back(pack.name, pack.groups.size());
  // The set sizes are read from the shared tables after the join, so they compare each thread's
  // view with the settled state.
  fresh.language_sizes = look().language_sizes;
  fresh.topic_size = look().topic_size;
  ASSERT_EQ(fresh.packs.size(), 8u);
  for (const auto& s : seen) {
    EXPECT_EQ(s.packs, fresh.packs);
    EXPECT_EQ(s.language_sizes, fresh.language_sizes);
    EXPECT_EQ(s.topic_size, fresh.topic_size);
    // Equal sizes alone would also hold if every thread saw an empty set.
    EXPECT_GT(s.topic_size, 0u);
  }
}

}  // namespace
}  // namespace velmora::terms
