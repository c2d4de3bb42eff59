#pragma once
// Reading JSON that comes from outside the program (a service's answer, a downloaded file)
// with a bound on how deep arrays and objects nest. nlohmann's parser itself does not recurse,
// but an input of millions of "[" still builds millions of values, and copying or writing such
// a value does recurse; a bounded input is refused before any value is built.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

namespace velmora {

// Far deeper than any answer or file the program reads (they nest a handful of levels).
inline constexpr std::size_t kMaxJsonDepth = 64;

// True when arrays and objects in `text` nest more than `max_depth` levels, counted outside
// strings. One pass, no allocation; it stops at the first level too many.
bool nests_deeper_than(std::string_view text, std::size_t max_depth);

// `text` as one JSON value (white space around it allowed), as nlohmann::json::parse with
// exceptions off reads it, or the discarded value when it is not JSON or nests deeper than
// `max_depth`. Test the result with is_discarded().
nlohmann::json parse_bounded_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

}  // namespace velmora
