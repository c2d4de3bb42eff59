#pragma once
// The fixed system prompt and the user message of a correction request.
#include <string>
#include <string_view>
#include <vector>

namespace velmora::correct {

extern const std::string_view CORRECTION_SYSTEM_PROMPT;

// The user's custom words as they go into the prompt: white space collapsed, no empty,
// over-long or '<'/'>' entries, no ASCII-case duplicates (first wins), at most 100.
std::vector<std::string> vocabulary_terms(const std::vector<std::string>& words);

// The optional <vocabulary> block, then the <transcript> block; the text is not escaped.
std::string build_user_message(std::string_view text, const std::vector<std::string>& words);

}  // namespace velmora::correct
