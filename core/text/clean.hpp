#pragma once
// Whether a finished transcript already reads as one short, clean sentence and so needs no
// AI correction.
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::text {

// Filler words and spoken punctuation or formatting commands, Dutch and English.
inline constexpr std::array<std::string_view, 51> FILLER_WORDS{
    "eh",       "ehm",      "uh",        "uhm",        "um",        "uhh",       "hm",
    "hmm",      "mm",       "nou",       "eigenlijk",  "dus",       "zeg",       "maar",
    "weet",     "like",     "so",        "well",       "basically", "literally", "kinda",
    "sorta",    "nee",      "nope",      "sorry",      "bedoel",    "mean",      "wacht",
    "wait",     "correctie", "actually", "rather",     "punt",      "dot",       "komma",
    "comma",    "at",       "apenstaartje", "streepje", "dash",     "slash",     "underscore",
    "hashtag",  "regel",    "line",      "paragraph",  "alinea",    "aanhalingstekens", "quote",
    "uitroepteken", "vraagteken"};

bool is_clean_transcript(std::string_view text);

// The text's words: split at white space, trimmed of non-alphanumerics, lower-cased, empty ones dropped.
std::vector<std::string> word_list(std::string_view text);
std::string_view trim_non_alphanumeric(std::string_view word);
bool has_repeated_word(std::span<const std::string> words);
bool has_repeated_pair(std::span<const std::string> words);

}  // namespace velmora::text
