#pragma once
// One correction request in either wire format: building it, and reading its answer or
// failure into a correction result.
#include <array>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/correct/correction_error.hpp"
#include "core/correct/providers.hpp"
#include "core/http/http_client.hpp"

namespace velmora::correct {

inline constexpr std::array<std::string_view, 6> CREDIT_WORDS = {"credit",       "quota",  "billing", "balance",
                                                                 "insufficient", "payment"};
inline constexpr std::string_view kAnthropicVersion = "2026-10-21";

// The largest answer body of a correction request, error answers included. An answer is the
// corrected transcript: at most 16,000 tokens for Anthropic, and far less in the 4 s (15 s
// local) a request may take; even written as \u escapes that stays well below 1 MiB.
inline constexpr std::size_t kChatAnswerCap = std::size_t{1} << 20;

// A request's own limit, from connecting until the whole body has been read.
std::chrono::milliseconds request_limit(const ResolvedProvider& provider);  // 15 s local, else 4 s

// Address + path with the provider's authentication headers; no body.
http::Request provider_request(const ResolvedProvider& provider, std::string method, std::string_view path);

std::string openai_request_body(const ResolvedProvider& provider, std::string_view user_message);
std::string anthropic_request_body(const ResolvedProvider& provider, std::string_view text,
                                   std::string_view user_message);
int anthropic_token_budget(std::string_view text);

// The whole POST of a correction (path, body, content type, time limit). `text` is the
// transcript; it only sets the Anthropic token budget.
http::Request chat_http_request(const ResolvedProvider& provider, std::string_view text,
                                std::string_view user_message);

// Reads the outcome of that POST: the trimmed answer text (maybe empty) or the failure.
ChatResult chat_result(const ResolvedProvider& provider, const http::Outcome& outcome);

// Sends one correction request and waits for its result (at most its own time limit).
ChatResult chat_request(http::Client& client, const ResolvedProvider& provider, std::string_view text,
                        std::string_view user_message);

ChatResult parse_openai_answer(const nlohmann::json& answer);
ChatResult parse_anthropic_answer(const nlohmann::json& answer);
CorrectionError error_from_status(long status, std::string_view body);

// A failure before or while reading, as a correction error (slow, offline, failed request/read).
CorrectionError error_from_failure(const http::Failure& failure);

// One JSON value, white space around it allowed, nested at most kMaxJsonDepth levels; a
// byte-order mark is not JSON.
bool parse_json_body(std::string_view body, nlohmann::json& out);

}  // namespace velmora::correct
