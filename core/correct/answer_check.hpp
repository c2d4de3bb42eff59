#pragma once
// The plausibility test an AI answer must pass before it replaces the transcript.
#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::correct {

// Maximal runs of non-White_Space characters.
std::size_t word_count(std::string_view text);

// The answer without the control characters that the application it is pasted into could act
// on: ESC can end a terminal's bracketed paste and CR can act as Enter. Removed are U+0000 to
// U+001F but tab and line feed, U+007F and U+0080 to U+009F; everything else stays.
std::string remove_control_characters(std::string_view answer);

// False when the answer echoes the "<transcript>" tag, or has far more or far fewer words
// than the text that was sent.
bool looks_like_correction(std::string_view text, std::string_view answer);

}  // namespace velmora::correct
