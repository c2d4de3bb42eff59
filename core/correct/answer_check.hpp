#pragma once
// The plausibility test an AI answer must pass before it replaces the transcript.
#include <cstddef>
#include <string_view>

namespace velmora::correct {

// Maximal runs of non-White_Space characters.
std::size_t word_count(std::string_view text);

// False when the answer echoes the "<transcript>" tag, or has far more or far fewer words
// than the text that was sent.
bool looks_like_correction(std::string_view text, std::string_view answer);

}  // namespace velmora::correct
