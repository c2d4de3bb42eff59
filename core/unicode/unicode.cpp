/*
 * Reads UTF-8 through ICU one code point at a time and builds case mapping, trimming, splitting
 * and counting on that walk. next_code_point is the single decoder for the walking functions: it
 * moves a byte position forward and turns malformed input into U+FFFD, so they need no error path.
 * Whole-string case mapping goes through an ICU UTF-16 string instead, while the one-code-point
 * versions use a small stack buffer. Functions that return string views point into the caller's
 * text, which must outlive them.
 */
#include "core/unicode/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace velmora::unicode {

// `pos` must be below text.size(): U8_NEXT reads the byte there before any bounds check, so the
// loops here test `pos` first. A malformed sequence gives a negative value, which becomes U+FFFD,
// and `pos` still moves on, so loops end.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  auto i = static_cast<int32_t>(pos);
  UChar32 c = 0;
  U8_NEXT(bytes, i, length, c);
  pos = static_cast<std::size_t>(i);
  return c < 0 ? kReplacement : static_cast<char32_t>(c);
}

void append_utf8(std::string& out, char32_t c) {
  char buffer[4];
  int32_t length = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(buffer), length, 4, static_cast<UChar32>(c), error);
  // Surrogates and values above U+10FFFF have no UTF-8 form. The recursion stops after one step
  // because U+FFFD encodes without error.
  if (error) {
    append_utf8(out, kReplacement);
    return;
  }
  out.append(buffer, static_cast<std::size_t>(length));
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  // Only a first guess: a stray byte such as FF grows from one byte to the three of U+FFFD.
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) append_utf8(out, next_code_point(bytes, pos));
  return out;
}

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }
bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }
// Accepts any numeric type, so a fraction such as ½ counts as well as the digits 0 to 9.
bool is_numeric(char32_t c) {
  const auto type = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE);
  return type != U_NT_NONE;
}
bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }
bool is_uppercase(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE); }
bool is_lowercase(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE); }

namespace {
icu::UnicodeString from_utf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}
std::string to_utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}
}  // namespace

std::string to_lower(std::string_view text) {
  auto s = from_utf8(text);
  // The root locale keeps the result the same on every machine; a Turkish locale would lower "I"
  // to a dotless "ı".
  s.toLower(icu::Locale::getRoot());
  return to_utf8(s);
}

std::string to_upper(std::string_view text) {
  auto s = from_utf8(text);
  s.toUpper(icu::Locale::getRoot());
  return to_utf8(s);
}

namespace {
template <class Mapper>
void append_mapped(std::string& out, char32_t c, Mapper mapper) {
  // A code point above U+FFFF takes two UTF-16 units. A lone surrogate passes this step and
  // becomes U+FFFD in append_utf8 at the end.
  UChar source[2];
  int32_t source_length = 0;
  UBool error = false;
  U16_APPEND(source, source_length, 2, static_cast<UChar32>(c), error);
  if (error) {
    append_utf8(out, kReplacement);
    return;
  }
  UChar mapped[8];  // full case mappings are at most three code points
  // Must start as success, since ICU functions do nothing when handed a failed status.
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = mapper(mapped, 8, source, source_length, "", &status);
  if (U_FAILURE(status)) {
    append_utf8(out, c);
    return;
  }
  // Walks by code point, as one input may give several: "ß" in upper case has length 2 and appends
  // "S" twice.
  for (int32_t i = 0; i < length;) {
    UChar32 m = 0;
    U16_NEXT(mapped, i, length, m);
    append_utf8(out, static_cast<char32_t>(m));
  }
}
}  // namespace

void append_lower(std::string& out, char32_t c) {
  // ASCII needs no ICU call: "A" is 65, plus 32 gives 97, "a".
  if (c < 0x80) {
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    return;
  }
  append_mapped(out, c, u_strToLower);
}

void append_upper(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
    return;
  }
  append_mapped(out, c, u_strToUpper);
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool seen = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    if (!is_white_space(next_code_point(text, pos))) {
      if (!seen) begin = start;
      seen = true;
      // Moves past each character that is not white space, so inner spaces stay and trailing ones
      // fall away. For "  hi " begin is 2 and end is 4.
      end = pos;
    }
  }
  return seen ? text.substr(begin, end - begin) : std::string_view{};
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t piece_start = 0;
  bool in_piece = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const bool space = is_white_space(next_code_point(text, pos));
    if (space && in_piece) {
      pieces.push_back(text.substr(piece_start, start - piece_start));
      in_piece = false;
    } else if (!space && !in_piece) {
      piece_start = start;
      in_piece = true;
    }
  }
  // A piece that runs to the end of the text has no space after it to close it in the loop.
  if (in_piece) pieces.push_back(text.substr(piece_start));
  return pieces;
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  for (auto piece : split_white_space(text)) {
    // Pieces are never empty, so `out` is empty only before the first one.
    if (!out.empty()) out += ' ';
    out += piece;
  }
  return out;
}

std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) next_code_point(text, pos);
  return count;
}

std::string_view last_code_points(std::string_view text, std::size_t n) {
  const std::size_t total = code_point_count(text);
  std::size_t pos = 0;
  // Skips from the front: "abcdef" with n = 2 has 6 code points, skips 4 and returns "ef". The
  // comparison keeps the unsigned subtraction from wrapping when n exceeds the total.
  for (std::size_t skip = total > n ? total - n : 0; skip > 0; --skip) next_code_point(text, pos);
  return text.substr(pos);
}

}  // namespace velmora::unicode
