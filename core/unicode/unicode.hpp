#pragma once
// Unicode helpers over ICU: the White_Space set, full lower case, code-point walking.
// Every function accepts any bytes; invalid UTF-8 reads as U+FFFD.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::unicode {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point at `pos` and advances `pos` past it (at least one byte).
char32_t next_code_point(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t c);

// The same text with every invalid sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

bool is_white_space(char32_t c);
bool is_alphabetic(char32_t c);
bool is_numeric(char32_t c);  // decimal digits and other numerals
bool is_alphanumeric(char32_t c);
bool is_uppercase(char32_t c);
bool is_lowercase(char32_t c);

// Full lower/upper case mapping (locale independent), e.g. "İ" -> "i̇", "ß" -> "SS".
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);
// The full lower/upper case mapping of one code point on its own (no context such as final sigma),
// appended to `out`.
void append_lower(std::string& out, char32_t c);
void append_upper(std::string& out, char32_t c);

std::string_view trim(std::string_view text);
// Pieces between White_Space runs; no empty pieces.
std::vector<std::string_view> split_white_space(std::string_view text);
// Trimmed, every White_Space run replaced by one ASCII space.
std::string collapse_white_space(std::string_view text);

std::size_t code_point_count(std::string_view text);
// The last `n` code points of `text` (all of it when shorter); never cuts inside one.
std::string_view last_code_points(std::string_view text, std::size_t n);

}  // namespace velmora::unicode
