/*
 * Builds one correction request for a provider and turns whatever comes back into answer text or a
 * correction error. The address, authentication headers, body and limits are put together first;
 * the client then sends the request and blocks until it has an outcome. That outcome is sorted in
 * a fixed order: transport failure, HTTP status, JSON validity, and last the parser of the
 * provider's format. The functions share no state, so each result depends on the arguments and the
 * client alone.
 */
#include "core/correct/request.hpp"

#include <algorithm>

#include "core/common/bounded_json.hpp"
#include "core/correct/prompt.hpp"
#include "core/unicode/unicode.hpp"

namespace velmora::correct {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Plain dump() throws on a string that is not valid UTF-8; the replace handler writes U+FFFD for
// the bad bytes, so odd input still gives a body.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// substr stops at the end of the text, so a text shorter than the prefix compares unequal and
// nothing is read past it.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Null in gives null out, so lookups can be chained over absent or mistyped levels, as in
// member(member(choice, "message"), "content"). The pointer refers into the given document and is
// valid only while that lives.
const json* member(const json* object, const char* name) {
  if (object == nullptr || !object->is_object()) return nullptr;
  auto found = object->find(name);
  return found == object->end() ? nullptr : &*found;
}

}  // namespace

std::chrono::milliseconds request_limit(const ResolvedProvider& provider) { return provider.local ? 15s : 4s; }

http::Request provider_request(const ResolvedProvider& provider, std::string method, std::string_view path) {
  http::Request request;
  request.method = std::move(method);
  request.url = provider.address + std::string(path);
  if (provider.format == ProviderFormat::anthropic) {
    request.headers.emplace_back("x-api-key", provider.key);
    request.headers.emplace_back("anthropic-version", std::string(kAnthropicVersion));
  } else if (!provider.key.empty()) {
    // With an empty key no Authorization header is sent at all, which is what a keyless local
    // service gets.
    request.headers.emplace_back("Authorization", "Bearer " + provider.key);
  }
  return request;
}

std::string openai_request_body(const ResolvedProvider& provider, std::string_view user_message) {
  json body;
  body["model"] = provider.model;
  body["messages"] = json::array({
      {{"role", "system"}, {"content", CORRECTION_SYSTEM_PROMPT}},
      {{"role", "user"}, {"content", user_message}},
  });
  return compact(body);
}

int anthropic_token_budget(std::string_view text) {
  // Half the code points, held between 768 and 15744, plus 256, so the result lies between 1024
  // and 16000. For 2000 code points that is 1000 + 256 = 1256. Clamping in long long comes before
  // the cast, so a huge text cannot overflow the int.
  const auto half = static_cast<long long>(unicode::code_point_count(text) / 2);
  return static_cast<int>(std::min(std::max(half, 768LL), 15744LL) + 256);
}

std::string anthropic_request_body(const ResolvedProvider& provider, std::string_view text,
                                   std::string_view user_message) {
  json body;
  body["max_tokens"] = anthropic_token_budget(text);
  body["messages"] = json::array({{{"role", "user"}, {"content", user_message}}});
  body["model"] = provider.model;
  body["system"] = CORRECTION_SYSTEM_PROMPT;
  // A case-sensitive prefix test: "claude-haiku-5-5" gets these two settings, "claude-haiku-4-5"
  // does not.
  if (starts_with(provider.model, "claude-haiku-5")) {
    body["output_config"] = {{"effort", "low"}};
    body["thinking"] = {{"type", "disabled"}};
  }
  return compact(body);
}

http::Request chat_http_request(const ResolvedProvider& provider, std::string_view text,
                                std::string_view user_message) {
  const bool anthropic = provider.format == ProviderFormat::anthropic;
  // The Anthropic path brings its own /v1, while an OpenAI-style address is expected to contain
  // the version already.
  http::Request request = provider_request(provider, "POST", anthropic ? "/v1/messages" : "/chat/completions");
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = anthropic ? anthropic_request_body(provider, text, user_message)
                           : openai_request_body(provider, user_message);
  request.timeout = request_limit(provider);
  request.max_body = kChatAnswerCap;
  return request;
}

CorrectionError error_from_failure(const http::Failure& failure) {
  // The code is looked at before the stage, so a timeout in the middle of the body counts as slow
  // and not as a failed read. The race compares the details "read" and "request" when it decides
  // on an early retry, so their wording matters.
  if (failure.code == ErrorCode::timeout) return CorrectionError::of(ErrorKind::slow);
  if (failure.code == ErrorCode::connect) return CorrectionError::of(ErrorKind::offline);
  return CorrectionError::failure(failure.stage == http::FailureStage::read ? "read" : "request");
}

bool parse_json_body(std::string_view body, json& out) {
  // The JSON library would skip a leading byte-order mark, so it has to be refused before parsing.
  // In that case out is left untouched; after a failed parse it holds the discarded value.
  if (starts_with(body, "\xEF\xBB\xBF")) return false;
  out = parse_bounded_json(body);
  return !out.is_discarded();
}

ChatResult chat_result(const ResolvedProvider& provider, const http::Outcome& outcome) {
  if (const auto* failure = std::get_if<http::Failure>(&outcome)) return error_from_failure(*failure);
  const auto& response = std::get<http::Response>(outcome);
  // Checked before the JSON, so an HTML error page with status 502 is reported as "http 502" and
  // not as "not json".
  if (response.status < 200 || response.status > 299) return error_from_status(response.status, response.body);
  json answer;
  if (!parse_json_body(response.body, answer)) return CorrectionError::failure("not json");
  return provider.format == ProviderFormat::anthropic ? parse_anthropic_answer(answer) : parse_openai_answer(answer);
}

ChatResult chat_request(http::Client& client, const ResolvedProvider& provider, std::string_view text,
                        std::string_view user_message) {
  return chat_result(provider, client.send(chat_http_request(provider, text, user_message)));
}

ChatResult parse_openai_answer(const json& answer) {
  const json* choice = nullptr;
  if (const json* choices = member(&answer, "choices"); choices != nullptr && choices->is_array() && !choices->empty())
    choice = &(*choices)[0];
  if (const json* finish = member(choice, "finish_reason"); finish != nullptr && finish->is_string()) {
    const auto& reason = finish->get_ref<const std::string&>();
    // Only a string other than "stop" fails, for example "length" for a cut-off answer. A missing,
    // null or numeric reason is let through.
    if (reason != "stop") return CorrectionError::failure("finish " + reason);
  }
  std::string content;
  if (const json* text = member(member(choice, "message"), "content"); text != nullptr && text->is_string())
    content = text->get<std::string>();
  // Reasoning models may put their thinking in front of the answer.
  if (starts_with(unicode::trim(content), "<think>")) {
    // Cuts from the start of the untrimmed content through the first closing tag, which is 8
    // characters long. Without a closing tag the content stays whole.
    if (auto end = content.find("</think>"); end != std::string::npos) content.erase(0, end + 8);
  }
  return std::string(unicode::trim(content));
}

ChatResult parse_anthropic_answer(const json& answer) {
  const json* stop = member(&answer, "stop_reason");
  const std::string reason = stop != nullptr && stop->is_string() ? stop->get<std::string>() : std::string();
  // Stricter than the OpenAI parser: a missing or non-string reason fails too, with the detail
  // "stop " and nothing after it.
  if (stop == nullptr || !stop->is_string() || reason != "end_turn") return CorrectionError::failure("stop " + reason);
  std::string text;
  if (const json* content = member(&answer, "content"); content != nullptr && content->is_array()) {
    for (const auto& block : *content) {
      const json* type = member(&block, "type");
      const json* piece = member(&block, "text");
      // Text blocks are joined with no separator, so "Hi" and " there" give "Hi there"; blocks of
      // another type are skipped.
      if (type != nullptr && type->is_string() && *type == "text" && piece != nullptr && piece->is_string())
        text += piece->get_ref<const std::string&>();
    }
  }
  return std::string(unicode::trim(text));
}

CorrectionError error_from_status(long status, std::string_view body) {
  const std::string lower = unicode::to_lower(body);
  const bool billing = std::any_of(CREDIT_WORDS.begin(), CREDIT_WORDS.end(),
                                   [&](std::string_view word) { return lower.find(word) != std::string::npos; });
  const bool model = lower.find("model") != std::string::npos;
  const auto http_failure = [&] { return CorrectionError::failure("http " + std::to_string(status)); };
  switch (status) {
    case 400:
      // Billing goes before model because a message may hold both: "insufficient balance for model
      // x" means no credit.
      if (billing) return CorrectionError::of(ErrorKind::noCredit);
      if (model) return CorrectionError::of(ErrorKind::badModel);
      return http_failure();
    case 401:
    case 403:
      return CorrectionError::of(ErrorKind::badKey);
    case 402:
      return CorrectionError::of(ErrorKind::noCredit);
    case 404:
      return CorrectionError::of(ErrorKind::badModel);
    case 422:
      // Billing words are ignored here, so "payment needed" stays "http 422".
      return model ? CorrectionError::of(ErrorKind::badModel) : http_failure();
    case 429:
      return CorrectionError::of(billing ? ErrorKind::noCredit : ErrorKind::busy);
    case 503:
    case 529:
      return CorrectionError::of(ErrorKind::busy);
    default:
      return http_failure();
  }
}

}  // namespace velmora::correct
