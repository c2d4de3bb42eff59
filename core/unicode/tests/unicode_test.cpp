#include "core/unicode/unicode.hpp"

#include <gtest/gtest.h>

namespace velmora::unicode {
namespace {

TEST(Unicode, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(to_valid_utf8("a\xff" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(to_valid_utf8("\xE2\x82"), "\xEF\xBF\xBD");  // truncated sequence at the end
  EXPECT_EQ(to_valid_utf8("caf\xC3\xA9"), "caf\xC3\xA9");
}

TEST(Unicode, WhiteSpaceIsTheUnicodeSet) {
  // NO-BREAK SPACE, IDEOGRAPHIC SPACE and LINE SEPARATOR are White_Space; ZERO WIDTH SPACE is not.
  EXPECT_EQ(trim("\xC2\xA0 hi\xE3\x80\x80\xE2\x80\xA8"), "hi");
  EXPECT_EQ(trim("\xE2\x80\x8Bhi"), "\xE2\x80\x8Bhi");
  EXPECT_EQ(collapse_white_space("  a \t\n b\xC2\xA0\xC2\xA0" "c  "), "a b c");
  EXPECT_TRUE(split_white_space(" \t ").empty());
  EXPECT_EQ(trim(""), "");
}

TEST(Unicode, FullLowerCase) {
  EXPECT_EQ(to_lower("\xC3\x84rger"), "\xC3\xA4rger");  // Ärger
  EXPECT_EQ(to_lower("\xC4\xB0"), "i\xCC\x87");         // İ lowers to two code points
  EXPECT_EQ(to_upper("stra\xC3\x9F" "e"), "STRASSE");
}

TEST(Unicode, CaseOfOneCodePoint) {
  const struct {
    char32_t c;
    const char* lower;
    const char* upper;
  } cases[] = {
      {U'A', "a", "A"},
      {U'\u00DF', "\xC3\x9F", "SS"},               // ß has no single upper-case letter
      {U'\u0130', "i\xCC\x87", "\xC4\xB0"},        // İ
      {U'\u03A3', "\xCF\x83", "\xCE\xA3"},         // Σ alone: no final-sigma context
      {U'\uFB01', "\xEF\xAC\x81", "FI"},           // the fi ligature
      {U'7', "7", "7"},
  };
  for (const auto& c : cases) {
    std::string lower = "x";
    std::string upper;
    append_lower(lower, c.c);
    append_upper(upper, c.c);
    EXPECT_EQ(lower, std::string("x") + c.lower);
    EXPECT_EQ(upper, c.upper);
  }
}

TEST(Unicode, LastCodePointsNeverCutOne) {
  struct Case {
    std::string text;
    std::size_t n;
    std::string tail;
  } cases[] = {
      {"", 3, ""},
      {"abc", 0, ""},
      {"abc", 3, "abc"},
      {"abc", 10, "abc"},
      {"abcdef", 2, "ef"},
      {"h\u00e9llo w\u00f6rld", 5, "w\u00f6rld"},
      {"\u20ac\u20ac\u20ac", 2, "\u20ac\u20ac"},
      {"a\U0001F600b", 2, "\U0001F600b"},
  };
  for (const auto& c : cases) EXPECT_EQ(last_code_points(c.text, c.n), c.tail) << c.text << " " << c.n;
}

}  // namespace
}  // namespace velmora::unicode
