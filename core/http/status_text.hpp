#pragma once
// HTTP status codes as people read them: "503 Service Unavailable".
#include <string>
#include <string_view>

namespace velmora::http {

// The standard reason phrase of a status code, or "" when it has none.
std::string_view reason_phrase(long status);
// The code, a blank and its reason phrase; "<unknown status code>" stands in for a missing one.
std::string status_text(long status);

}  // namespace velmora::http
