#pragma once
// Posting one feedback report to the intake service.
#include <chrono>
#include <string>

#include "core/common/result.hpp"

namespace velmora::feedback {

inline constexpr std::chrono::milliseconds kPostTimeout{60000};
inline constexpr std::size_t kAnswerExcerpt = 300;  // characters of a refusal's body
// The largest answer of the intake: it only acknowledges a report (the page ignores what it
// says, a refusal shows 300 characters of it), so 64 KiB is far more than it ever needs.
inline constexpr std::size_t kIntakeAnswerCap = std::size_t{64} << 10;

// Sends `body` to `endpoint` on a client of its own; the intake's answer text on success.
Result<std::string> post_feedback(const std::string& endpoint, const std::string& api_key, const std::string& body,
                                  std::chrono::milliseconds timeout = kPostTimeout);

// At most the first `count` characters of `text`, never cutting one apart.
std::string first_characters(const std::string& text, std::size_t count);

}  // namespace velmora::feedback
