/*
 * Posts a report in one blocking HTTP request and turns the outcome into a Result. An empty
 * endpoint or key fails before a client exists, a transport failure passes on its own message, and
 * a status outside 200 to 299 is reported with the start of the answer.
 */
#include "apps/desktop/feedback/feedback_post.hpp"

#include "core/http/http_client.hpp"
#include "core/http/status_text.hpp"
#include "core/unicode/unicode.hpp"

namespace velmora::feedback {

std::string first_characters(const std::string& text, std::size_t count) {
  std::size_t pos = 0;
  // Called only for its effect on the position, which moves past one code point. For "aéb" and a
  // count of 2 it goes 0, 1, 3, so the cut falls behind both bytes of "é".
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) (void)unicode::next_code_point(text, pos);
  return text.substr(0, pos);
}

Result<std::string> post_feedback(const std::string& endpoint, const std::string& api_key, const std::string& body,
                                  std::chrono::milliseconds timeout) {
  if (endpoint.empty() || api_key.empty()) return fail("no feedback endpoint in this build");

  http::Request request;
  request.method = "POST";
  request.url = endpoint;
  request.headers = {{"x-api-key", api_key}, {"content-type", "application/json"}};
  request.body = body;
  request.timeout = timeout;
  request.max_body = kIntakeAnswerCap;

  // A client for this one call: no connection or cookie outlives it.
  http::Client client;
  auto outcome = client.send(std::move(request));
  if (auto* failure = std::get_if<http::Failure>(&outcome)) return fail(failure->message);
  auto& response = std::get<http::Response>(outcome);
  if (response.status < 200 || response.status > 299)
    return fail("endpoint answered " + http::status_text(response.status) + ": " +
                first_characters(response.body, kAnswerExcerpt));
  return std::move(response.body);
}

}  // namespace velmora::feedback
