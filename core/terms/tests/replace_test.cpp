// Term replacement over the shipped packs, plus match_phrase on small fixture sets.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "core/terms/terms.hpp"

namespace velmora::terms {
namespace {

using Strings = std::vector<std::string>;

// The last three members have defaults, so a case names them only when it needs them, but they are
// positional: switching off a pack means passing an empty word list first. Packs are switched off
// by name, terms as `pack:Term`.
struct Case {
  const char* name;
  std::string text;
  const char* language;
  std::string expected;
  Strings words = {};
  Strings disabled_lists = {};
  Strings disabled_terms = {};
};

void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(apply_terms(c.text, c.language, c.words, c.disabled_lists, c.disabled_terms), c.expected) << c.text;
  }
}

TEST(ApplyTerms, PhrasesAndWhiteSpace) {
  // A phrase needs adjacent words with nothing between them but white space. In `java, script` the
  // comma blocks JavaScript, yet java still matches alone and becomes `Java,`. A lone dash is a
  // token with an empty key, so it blocks a phrase too. In `.dotnet` the lead dot and the first
  // character of .NET overlap and are written once.
  run_cases({
      {"dutch sentence with a topic phrase and a month", "ik heb java script gebruikt op Maandag.", "auto",
       "ik heb JavaScript gebruikt op maandag."},
      {"three-word alias, gap after it kept", "we use ruby on rails\t\tfor the api", "en",
       "we use Ruby on Rails\t\tfor the API"},
      {"longest phrase wins", "on google cloud platform today", "en", "on Google Cloud Platform today"},
      {"four-word alias", "our go to market strategy", "en", "our go-to-market strategy"},
      {"hash is text", "ik schrijf c# en c sharp", "nl", "ik schrijf C# en C#"},
      {"alias-only term is left alone", "the .net and dot net runtimes", "en", "the .net and .NET runtimes"},
      {"white space kept byte for byte", "  \tjava script\n\nc sharp \xC2\xA0\r\n", "en",
       "  \tJavaScript\n\nC# \xC2\xA0\r\n"},
      {"empty text", "", "en", ""},
      {"white space only", " \n\t\xE3\x80\x80 ", "auto", " \n\t\xE3\x80\x80 "},
      {"comma between the words blocks the phrase", "I like java, script", "en", "I like Java, script"},
      {"punctuation inside a phrase blocks it", "use ruby (on rails", "en", "use ruby (on rails"},
      {"lone dash and ellipsis take no part", "java - script … c sharp", "en", "Java - script … C#"},
      {"punctuation around the phrase stays", "see (node js), then \"type script\"!", "en",
       "see (Node.js), then \"TypeScript\"!"},
      {"lead overlap with the term", "use .dotnet here", "en", "use .NET here"},
      {"emoji and invalid bytes pass through", "\xF0\x9F\x98\x80 java script \xFF\xFE c sharp\xE2\x82", "en",
       "\xF0\x9F\x98\x80 JavaScript \xFF\xFE C#\xE2\x82"},
  });
}

TEST(ApplyTerms, Capitals) {
  // A term with a capital or digit is written as the pack has it. A lower-case term gets a capital
  // at the start of the text and after a sentence end, unless it is marked keep-lower, as npm is.
  // The dot of `bijv.` ends no sentence, so maandag stays lower there. In `bijv, maandag` the
  // abbreviation opens the text and gains both its capital and its dot, before the comma that was
  // already there. German and French keep a capital that was spoken; Dutch and English lower it.
  run_cases({
      {"term with capitals whatever was spoken", "JAVASCRIPT and Javascript", "en", "JavaScript and JavaScript"},
      {"digit keeps the term as is", "enable 2fa now", "en", "enable 2FA now"},
      {"keep-lower term at the start", "Npm install. NPM again", "en", "npm install. npm again"},
      {"spelled keep-lower alias", "run n p m now", "en", "run npm now"},
      {"lower term at the start of the text", "maandag is vrij", "nl", "Maandag is vrij"},
      {"lower term inside a sentence", "ik kom Maandag", "nl", "ik kom maandag"},
      {"after a sentence dot", "ik kom. maandag", "nl", "ik kom. Maandag"},
      {"after ! and ?", "ja! maandag? dinsdag", "nl", "ja! Maandag? Dinsdag"},
      {"after the abbreviation bijv.", "zoals bijv. maandag", "nl", "zoals bijv. maandag"},
      {"spoken abbreviation without its dot", "zoals bijv maandag", "nl", "zoals bijv. maandag"},
      {"comma after the abbreviation", "bijv, maandag", "nl", "Bijv., maandag"},
      {"a closing quote after the dot is no sentence end", "hij zei \"klaar.\" maandag", "nl",
       "hij zei \"klaar.\" maandag"},
      {"first character upper-cased with the full mapping", "ideeen zijn goed", "nl", "Ideeën zijn goed"},
      {"german keeps Whisper's noun capital", "wir haben ein Dashboard gebaut", "de",
       "wir haben ein Dashboard gebaut"},
      {"german lower case stays lower", "wir haben ein dashboard gebaut", "de", "wir haben ein dashboard gebaut"},
      {"english lowers the same input", "we have a Dashboard now", "en", "we have a dashboard now"},
      {"french keeps a spoken capital", "on a une Reunion demain", "fr", "on a une Réunion demain"},
      {"guessed german keeps the capital", "das ist ein Workflow", "auto", "das ist ein Workflow"},
      {"guessed english does not", "this is a Workflow", "auto", "this is a workflow"},
  });
}

TEST(ApplyTerms, ChoosingTheSet) {
  // With `auto` or an empty setting, common words decide the language, and a tie or no hit falls
  // back to the topic set. That set leaves Maandag alone, which shows that no Dutch terms were
  // used. One key can give different terms per language: kpis becomes KPI's in Dutch and KPIs in
  // English. `z.b.` is one word with the key zb and matches, while `z. b.` is two words with a dot
  // between them and does not.
  run_cases({
      {"two dutch common words", "het is een Maandag", "auto", "het is een maandag"},
      {"empty setting guesses too", "het is een Maandag", "", "het is een maandag"},
      {"tie between dutch and english: topic set", "het the Maandag java script", "auto",
       "het the Maandag JavaScript"},
      {"no common word: topic set", "Maandag java script", "auto", "Maandag JavaScript"},
      {"topic set has no capital rule", "het the Dashboard", "auto", "het the dashboard"},
      {"unknown code: topic set", "op Maandag met java script", "pt", "op Maandag met JavaScript"},
      {"setting is compared exactly", "op Maandag", "NL", "op Maandag"},
      {"curly apostrophe counts as a common word", "can\xE2\x80\x99t KPI's", "auto", "can\xE2\x80\x99t KPIs"},
      {"dutch plural with apostrophe", "de kpis en api's", "nl", "de KPI's en API's"},
      {"english plural without", "the kpi's and apis", "en", "the KPIs and APIs"},
      {"language pack term only in its own set", "am montag", "en", "am montag"},
      {"german spoken without umlaut", "am montag in koeln und muenchen", "de", "am Montag in Köln und München"},
      {"german abbreviation of two words", "das ist z.b. gut, zb so", "de", "das ist z. B. gut, z. B. so"},
      {"spoken with inner dots it is two words", "das ist z. b. gut", "de", "das ist z. b. gut"},
  });
}

TEST(ApplyTerms, CustomWordsAndSwitchedOffTerms) {
  // A custom word shields only the phrase with the same key: `Java Script` stops JavaScript, but
  // java alone still becomes Java. Words with an empty key, such as `...`, shield nothing. A
  // switched-off term needs its pack prefix and exact case, so neither `tech:graphql` nor a bare
  // `GraphQL` has an effect.
  run_cases({
      {"custom word shields the phrase, a sub-phrase still matches", "we use java script", "en", "we use Java script",
       {"Java Script"}},
      {"custom word shields a single word", "ik kom maandag", "nl", "ik kom maandag", {"Maandag"}},
      {"empty custom word shields nothing", "c sharp", "en", "C#", {"", "..."}},
      {"switched-off pack", "java script and c sharp", "en", "java script and c sharp", {}, {"tech"}},
      {"other packs still apply", "java script op maandag", "nl", "java script op maandag", {}, {"tech"}},
      {"switched-off term", "graph ql and java script", "en", "graph ql and JavaScript", {}, {}, {"tech:GraphQL"}},
      {"switched-off term is compared exactly", "graph ql", "en", "GraphQL", {}, {}, {"tech:graphql", "GraphQL"}},
      {"switched-off language pack", "ik kom Maandag", "nl", "ik kom Maandag", {}, {"nl"}},
      {"a switched-off abbreviation still holds back the capital", "zoals bijv. maandag", "nl",
       "zoals bijv. maandag", {}, {}, {"nl:bijv."}},
  });
}

TEST(MatchPhrase, DisabledPacksFallBackToTheNextPackDefiningTheKey) {
  // Both packs define the key `foo bar`, so the set holds one entry with the term Foo and the
  // lists a and b. The phrase stops matching only when each of those packs is ruled out, by its
  // name or by its `pack:Foo` term.
  const NamedPack packs[] = {{"a", "Foo | foo bar\n"}, {"b", "Bar | foo bar\n"}};
  const TermSet set = compile_pack_list(packs);
  const Tokens tokenized = tokenize("foo bar");
  // ChosenSet points at the local set, so the set has to outlive it.
  const ChosenSet chosen{&set, std::nullopt};
  const Strings none;

  struct {
    Strings lists;
    Strings terms;
    bool matches;
  } cases[] = {
      {{}, {}, true},
      {{"a"}, {}, true},
      {{}, {"a:Foo"}, true},
      {{"a", "b"}, {}, false},
      {{"a"}, {"b:Foo"}, false},  // the entry's term is Foo for every pack defining the key
      {{}, {"a:Foo", "b:Foo"}, false},
  };
  for (const auto& c : cases) {
    const TermEntry* entry = match_phrase(tokenized.tokens, 0, 2, none, chosen, Disabled{c.lists, c.terms});
    EXPECT_EQ(entry != nullptr, c.matches);
    if (entry) {
      EXPECT_EQ(entry->term, "Foo");
    }
  }
  // The custom key equals the joined key of the two words, which is enough to block the match with
  // nothing switched off.
  EXPECT_EQ(match_phrase(tokenized.tokens, 0, 2, Strings{"foo bar"}, chosen, Disabled{}), nullptr);
  EXPECT_EQ(match_phrase(tokenized.tokens, 1, 2, none, chosen, Disabled{}), nullptr);  // runs past the end
}

TEST(MatchPhrase, PunctuationOnlyAtThePhraseEdges) {
  const NamedPack packs[] = {{"a", "ABC | a b c\n"}};
  const TermSet set = compile_pack_list(packs);
  const ChosenSet chosen{&set, std::nullopt};
  const struct {
    const char* text;
    bool matches;
  } cases[] = {
      {"a b c", true},     {"(a b c),", true}, {"a, b c", false}, {"a (b c", false},
      {"a b. c", false},   {"a b (c", false},  {"a b c.", true},  {"\"a b c\"", true},
  };
  for (const auto& c : cases) {
    const Tokens tokenized = tokenize(c.text);
    EXPECT_EQ(match_phrase(tokenized.tokens, 0, 3, {}, chosen, Disabled{}) != nullptr, c.matches) << c.text;
  }
}

TEST(Tokenize, GapsWordsAndTail) {
  // Each token carries the white space before it, and tail holds what follows the last word, so
  // joining gaps, words and tail gives back the input. Text without words is all tail.
  const Tokens t = tokenize("\t a  b\xC2\xA0" "c \n");
  ASSERT_EQ(t.tokens.size(), 3u);
  EXPECT_EQ(t.tokens[0].gap, "\t ");
  EXPECT_EQ(t.tokens[0].word, "a");
  EXPECT_EQ(t.tokens[1].gap, "  ");
  EXPECT_EQ(t.tokens[2].gap, "\xC2\xA0");
  EXPECT_EQ(t.tokens[2].word, "c");
  EXPECT_EQ(t.tail, " \n");
  // Unlike match_keys, phrase_keys keeps an empty entry for the dash, so its indexes stay in line
  // with the tokens.
  EXPECT_EQ(phrase_keys(tokenize("Node.js - KPI's").tokens), (Strings{"nodejs", "", "kpis"}));
  EXPECT_EQ(tokenize("  ").tail, "  ");
  EXPECT_EQ(custom_word_key("  Next.js   App "), "nextjs app");
  EXPECT_EQ(custom_word_keys(Strings{"A-B", ""}), (Strings{"ab", ""}));
}

TEST(ApplyTerms, HostileInputGivesAResult) {
  // A long transcript of mixed words, punctuation, emoji and stray bytes.
  const char* pieces[] = {"java",  "script", "...", "\xF0\x9F\x98\x80", "maandag.", "\xFF", "c#", "!!!",
                          "(next", "js)",    "-",   "bijv.",            "z.",       "b.",   "het", "the"};
  std::string text;
  // The fixed seed makes each run build the same text. Unsigned arithmetic wraps at 32 bits by
  // definition, which the generator relies on. Pieces are picked from the higher bits because the
  // low bits of such a generator repeat quickly: the lowest simply alternates, so newline and
  // space take turns as separators.
  std::uint32_t state = 12345;
  for (int i = 0; i < 100000; ++i) {
    state = state * 1103515245u + 12345u;
    text += pieces[(state >> 16) % std::size(pieces)];
    text += (state & 1) ? " " : "\n";
  }
  const std::string out = apply_terms(text, "auto", {}, {}, {});
  // Replacements change the length, so only a large loss of text fails here. With sixteen pieces,
  // java directly followed by script is expected some 390 times in 100000 picks.
  EXPECT_GT(out.size(), text.size() / 2);
  EXPECT_NE(out.find("JavaScript"), std::string::npos);

  std::string bytes;
  for (int i = 0; i < 20000; ++i) {
    state = state * 1103515245u + 12345u;
    // The top byte of the state gives arbitrary bytes, mostly not valid UTF-8. The custom word
    // below is itself an unfinished sequence, and `xx` takes the path for an unknown language
    // code.
    bytes += static_cast<char>(state >> 24);
  }
  for (const char* language : {"auto", "nl", "de", "xx"}) {
    const std::string result = apply_terms(bytes, language, Strings{"\xC3"}, {}, {});
    EXPECT_FALSE(result.empty());
  }
}

}  // namespace
}  // namespace velmora::terms
