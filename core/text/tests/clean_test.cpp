// The clean-transcript test: which finished transcripts skip the AI correction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/clean.hpp"

namespace velmora::text {
namespace {

using Strings = std::vector<std::string>;

TEST(CleanTranscript, Rules) {
  const struct {
    const char* text;
    bool clean;
  } cases[] = {
      {"Send the report to the team, please today.", true},  // eight words, one comma
      {"Send the report to the whole team, please today.", false},  // nine words
      {"Send the report, to the team, please.", false},  // two commas
      {"Hallo!", true},
      {"Klaar?", true},
      {"  \n Ik ben er zo.\t ", true},  // white space around is trimmed
      {"Émile komt morgen.", true},     // upper case above U+00C0
      {"\xC3\x97 komt morgen.", false},  // U+00D7 is not upper case
      {"ik ben er zo.", false},
      {"3 dingen nog.", false},
      {"\"Klaar.\"", false},
      {"Ik ben er zo", false},
      {"Ik ben er zo\xE2\x80\xA6", false},   // a final ellipsis character
      {"Ik ben er zo...", false},            // three full stops
      {"Ik kom morgen\xC3\xA9", false},      // ends in an accented letter
      {"Ik kom morgen \xF0\x9F\x98\x80", false},
      {"Dat is e-mail werk.", false},
      {"Let op: morgen.", false},
      {"Eerst dit; dan dat.", false},
      {"Ja! Nee.", false},
      {"Wat? Echt.", false},
      {"Om 9 uur.", false},
      {"Dat is eigenlijk klaar.", false},
      {"That is BASICALLY done.", false},
      {"Zet er een (komma) achter.", false},
      {"Dit is is klaar.", false},
      {"Dit is Is klaar.", false},  // compared after lower-casing
      {"Ik weet ik weet het.", false},  // "weet" is a filler word too
      {"Ga naar huis naar huis.", false},  // a pair said twice
      {"Ga naar huis, naar huis!", false},
      {"", false},
      {" \t\n", false},
      {"...", false},
      {"Dat kost € veel.", true},  // a symbol inside is fine
      {"It's done now.", true},   // the apostrophe of a contraction stays inside the word
  };
  for (const auto& c : cases) EXPECT_EQ(is_clean_transcript(c.text), c.clean) << c.text;
}

TEST(CleanTranscript, WordList) {
  EXPECT_EQ(word_list("  (Hallo),  it's -- \xC3\x84RGER! 42 \xE2\x80\xA6 "), (Strings{"hallo", "it's", "\xC3\xA4rger", "42"}));
  EXPECT_TRUE(word_list(" - ... ").empty());
  EXPECT_EQ(trim_non_alphanumeric("\"don't!\""), "don't");
  EXPECT_EQ(trim_non_alphanumeric("?!"), "");
  EXPECT_EQ(trim_non_alphanumeric("\xFF" "a\xFF"), "a");
}

TEST(CleanTranscript, Repeats) {
  EXPECT_TRUE(has_repeated_word(Strings{"a", "b", "b"}));
  EXPECT_FALSE(has_repeated_word(Strings{"a", "b", "a"}));
  EXPECT_FALSE(has_repeated_word(Strings{}));
  EXPECT_TRUE(has_repeated_pair(Strings{"x", "a", "b", "a", "b"}));
  EXPECT_FALSE(has_repeated_pair(Strings{"a", "b", "a"}));
  EXPECT_FALSE(has_repeated_pair(Strings{"a", "b", "c", "b"}));
}

TEST(CleanTranscript, FillerWords) {
  ASSERT_EQ(FILLER_WORDS.size(), 51u);
  EXPECT_EQ(FILLER_WORDS.front(), "eh");
  EXPECT_EQ(FILLER_WORDS.back(), "vraagteken");
  for (const char* word : {"Eigenlijk", "basically", "KOMMA", "Sorry", "Hashtag"}) {
    EXPECT_FALSE(is_clean_transcript(std::string("Dat is ") + word + " klaar.")) << word;
  }
}

TEST(CleanTranscript, LongAndHostileTexts) {
  std::string text = "Start";
  for (int i = 0; i < 100000; ++i) text += " w\xF0\x9F\x98\x80\xFF";
  text += ".";
  EXPECT_FALSE(is_clean_transcript(text));
  std::string symbols = "Hi";
  for (int i = 0; i < 100000; ++i) symbols += " \xF0\x9F\x98\x80";
  symbols += " there.";
  EXPECT_TRUE(is_clean_transcript(symbols));  // symbols are no words
}

}  // namespace
}  // namespace velmora::text
