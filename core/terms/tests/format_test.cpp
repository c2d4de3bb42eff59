// The pack line format, the display form, match sets, the token split and the match key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/terms/terms.hpp"

namespace velmora::terms {
namespace {

using Strings = std::vector<std::string>;

// When has_own is false the parsed `own` must be empty; when true it must also equal the term.
// Aliases are compared in order, empty ones included.
struct LineCase {
  const char* line;
  const char* term;
  bool has_own;
  bool keep_lower;
  Strings aliases;
};

TEST(ParseTermLine, LineFormsAndMarks) {
  // The marks `~` and `=` may come in either order and may repeat: `==~~=Mixed` gives the term
  // Mixed with no own form and keep_lower set. `a || b |` gives three aliases, an empty one
  // between the first two bars, b, and an empty one after the last bar; dropping empty ones is
  // left to compile_pack.
  const LineCase cases[] = {
      {"Haskell", "Haskell", true, false, {}},
      {"  JavaScript | java script | java-script  ", "JavaScript", true, false, {"java script", "java-script"}},
      {"C# | c sharp | csharp", "C#", true, false, {"c sharp", "csharp"}},
      {"~.NET | dotnet | dot net", ".NET", false, false, {"dotnet", "dot net"}},
      {"=npm | n p m", "npm", true, true, {"n p m"}},
      {"=~x | y", "x", false, true, {"y"}},
      {"~=x | y", "x", false, true, {"y"}},
      {"==~~=Mixed", "Mixed", false, true, {}},
      // Nothing after the marks is trimmed.
      {"~ spaced", " spaced", false, false, {}},
      {"z. B. | zb | z.b.", "z. B.", true, false, {"zb", "z.b."}},
      {"a || b |", "a", true, false, {"", "b", ""}},
      {"\t\xC2\xA0" "déjà | deja\r", "déjà", true, false, {"deja"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto line = parse_term_line(c.line);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->term, c.term);
    EXPECT_EQ(line->own.has_value(), c.has_own);
    if (c.has_own) {
      EXPECT_EQ(*line->own, c.term);
    }
    EXPECT_EQ(line->keep_lower, c.keep_lower);
    EXPECT_EQ(line->aliases, c.aliases);
  }
}

TEST(ParseTermLine, BlankAndCommentLinesHaveNoEntry) {
  // A `#` as the first non-blank character makes the whole line a comment, even in `#C# | c
  // sharp`, whereas the `#` in `C#` is text. The last input is U+3000, so blank means Unicode
  // white space and not just ASCII.
  for (const char* line : {"", "   ", "\t\r", "# a comment", "   # indented comment", "#C# | c sharp",
                           "\xE3\x80\x80"}) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(parse_term_line(line).has_value());
  }
}

TEST(CompilePack, DisplayFormMergesTermsAndSkipsEmptyOrRepeatedCandidates) {
  // .NET comes twice, and both lines end up in the first group: the second dotnet is skipped and
  // net core is appended. `a || b | a | b |` loses its empty aliases, the alias equal to the term
  // and the second b. Five term lines thus give four groups, in order of first appearance.
  const auto pack = compile_pack("p",
                                 "# header\n"
                                 "\n"
                                 "~.NET | dotnet | dot net\n"
                                 "Siri | siri\n"
                                 "a || b | a | b |\n"
                                 ".NET | dotnet | net core\n"
                                 "=npm | n p m",
                                 true);
  EXPECT_EQ(pack.name, "p");
  EXPECT_TRUE(pack.is_language);
  ASSERT_EQ(pack.groups.size(), 4u);
  EXPECT_EQ(pack.groups[0].term, ".NET");
  EXPECT_EQ(pack.groups[0].aliases, (Strings{"dotnet", "dot net", "net core"}));
  EXPECT_EQ(pack.groups[1].term, "Siri");
  EXPECT_EQ(pack.groups[1].aliases, (Strings{"siri"}));  // differs in case only: kept for display
  EXPECT_EQ(pack.groups[2].term, "a");
  EXPECT_EQ(pack.groups[2].aliases, (Strings{"b"}));
  EXPECT_EQ(pack.groups[3].term, "npm");
  EXPECT_EQ(pack.groups[3].aliases, (Strings{"n p m"}));
}

TEST(CompilePack, EmptyTextsCompileToNothing) {
  for (const char* text : {"", "\n\n", "# only a comment\n   \n"}) {
    EXPECT_TRUE(compile_pack("x", text, false).groups.empty());
    const NamedPack packs[] = {{"x", text}};
    EXPECT_TRUE(compile_pack_list(packs).empty());
  }
}

TEST(CompilePackList, KeysMarksAndFirstDefinitionWins) {
  // Second's alias `shared-key` loses its hyphen and becomes the new key `sharedkey`, while its
  // `shared key` is already taken and stays with First. Pack one is listed once for that key
  // although two of its lines define it; pack two is added by Other.
  const NamedPack packs[] = {
      {"one",
       "C# | c sharp | csharp\n"
       "~.NET | dotnet | dot net\n"
       "=npm | n p m\n"
       "Siri | siri\n"
       "First | shared key\n"
       "Second | shared-key | shared key\n"
       "- | ...\n"},
      {"two", "Other | shared key\nKPIs | kpi's\nSiri\n"},
  };
  const TermSet set = compile_pack_list(packs);

  for (const char* key : {"c#", "c sharp", "csharp"}) {
    ASSERT_NE(set.find(key), nullptr) << key;
    EXPECT_EQ(set.find(key)->term, "C#");
  }
  EXPECT_NE(set.find("dotnet"), nullptr);
  EXPECT_NE(set.find("dot net"), nullptr);
  EXPECT_EQ(set.find("net"), nullptr);  // the "~" term is no candidate
  ASSERT_NE(set.find("npm"), nullptr);
  EXPECT_TRUE(set.find("npm")->keep_lower);
  EXPECT_TRUE(set.find("n p m")->keep_lower);
  EXPECT_FALSE(set.find("c#")->keep_lower);

  // A later line or pack only adds its id.
  const TermEntry* shared = set.find("shared key");
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->term, "First");
  EXPECT_EQ(shared->lists, (Strings{"one", "two"}));
  EXPECT_EQ(set.find("sharedkey")->term, "Second");
  EXPECT_EQ(set.find("siri")->lists, (Strings{"one", "two"}));
  EXPECT_EQ(set.find("kpis")->term, "KPIs");
  EXPECT_EQ(set.find("kpis")->lists, (Strings{"two"}));
  EXPECT_EQ(set.find(""), nullptr);  // words without a core give no key
}

TEST(ParseCommonWords, ReadsEveryCommonLineInOrder) {
  // The colon must follow `common` directly, so `# commons: x` adds nothing, while indentation
  // before the `#` is allowed.
  EXPECT_EQ(parse_common_words("# intro\n# common: a b\nTerm | alias\n  # common:  c\td can't  \n# commons: x\n"),
            (Strings{"a", "b", "c", "d", "can't"}));
  EXPECT_TRUE(parse_common_words("").empty());
}

struct SplitCase {
  const char* token;
  const char* lead;
  const char* core;
  const char* trail;
  const char* key;
};

TEST(SplitToken, LeadCoreTrailAndMatchKey) {
  // Edge punctuation goes to lead or trail, but `#` and `+` count as core, so `C#` and `C++!` keep
  // them. In the key, inner apostrophes, dots and hyphens drop out while `&` stays. A token
  // without a core character goes entirely into lead.
  const SplitCase cases[] = {
      {"it's", "", "it's", "", "its"},
      {"e.g.", "", "e.g", ".", "eg"},
      {"(Node.js),", "(", "Node.js", "),", "nodejs"},
      {"C#", "", "C#", "", "c#"},
      {"scikit-learn", "", "scikit-learn", "", "scikitlearn"},
      {"KPI's", "", "KPI's", "", "kpis"},
      {"...", "...", "", "", ""},
      {"-", "-", "", "", ""},
      {"", "", "", "", ""},
      {"\"R&D\"", "\"", "R&D", "\"", "r&d"},
      {"C++!", "", "C++", "!", "c++"},
      {"KPI\xE2\x80\x99s", "", "KPI\xE2\x80\x99s", "", "kpis"},       // right single quotation mark
      {"a\xC2\xB7" "b_c/d", "", "a\xC2\xB7" "b_c/d", "", "abcd"},      // middle dot, low line, slash
      {"\xC2\xBF" "Qué?", "\xC2\xBF", "Qué", "?", "qué"},
      {"\xC3\x84rger", "", "\xC3\x84rger", "", "\xC3\xA4rger"},
      {"\xC4\xB0stanbul", "", "\xC4\xB0stanbul", "", "i\xCC\x87stanbul"},  // İ lowers to two code points
      {"\xE2\x85\xA0" "2", "", "\xE2\x85\xA0" "2", "", "\xE2\x85\xB0" "2"},  // Roman numeral one is Numeric
      {"\xF0\x9F\x98\x80ok\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "ok", "\xF0\x9F\x98\x80", "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    const SplitToken split = split_token(c.token);
    EXPECT_EQ(split.lead, c.lead);
    EXPECT_EQ(split.core, c.core);
    EXPECT_EQ(split.trail, c.trail);
    EXPECT_EQ(match_key(c.token), c.key);
  }
}

TEST(SplitToken, InvalidUtf8IsNeverLost) {
  // The literal is cut in pieces because a hex escape takes in all hex digits that follow it, so
  // `\xFFab` would be read as one escape. The stray first byte goes to lead and the unfinished
  // sequence at the end to trail; only the broken byte inside the core reaches the key, as U+FFFD.
  const std::string token = "\xFF" "ab\xC3" "c\xE2\x82";
  const SplitToken split = split_token(token);
  EXPECT_EQ(std::string(split.lead) + std::string(split.core) + std::string(split.trail), token);
  EXPECT_EQ(split.core, "ab\xC3" "c");
  EXPECT_EQ(match_key(token), "ab\xEF\xBF\xBD" "c");
}

TEST(MatchKeys, WordsSplitAtWhiteSpaceWithEmptyKeysDropped) {
  EXPECT_EQ(match_keys("java script"), (Strings{"java", "script"}));
  EXPECT_EQ(match_keys("  z. B. \t"), (Strings{"z", "b"}));
  EXPECT_EQ(match_keys("a - ... b\xC2\xA0" "c"), (Strings{"a", "b", "c"}));
  EXPECT_TRUE(match_keys(" ... - ").empty());
  EXPECT_EQ(joined_match_key("Ruby-on-Rails  ruby on rails"), "rubyonrails ruby on rails");

  // pos carries the scan position between calls, so the same text must be passed each time. The
  // first call skips `--`, which has no key; the third finds nothing left and returns false.
  std::size_t pos = 0;
  std::string key;
  ASSERT_TRUE(first_match_key(" -- Next.js x", pos, key));
  EXPECT_EQ(key, "nextjs");
  ASSERT_TRUE(first_match_key(" -- Next.js x", pos, key));
  EXPECT_EQ(key, "x");
  EXPECT_FALSE(first_match_key(" -- Next.js x", pos, key));
}

}  // namespace
}  // namespace velmora::terms
