/*
 * Runs the two settings commands that talk to an AI provider. Both load the stored key, resolve
 * provider and address into one target, send through a client of their own, and reduce failures to
 * a code. ai_test times one correction, while ai_models fetches a list and passes it through
 * read_model_ids and next_model_id.
 */
#include "apps/desktop/correct/ai_commands.hpp"

#include <algorithm>
#include <chrono>
#include <vector>

#include "apps/desktop/correct/ai_keys.hpp"
#include "core/correct/prompt.hpp"
#include "core/correct/race.hpp"
#include "core/correct/request.hpp"

namespace velmora::app::correct {

using namespace std::chrono_literals;
namespace engine = velmora::correct;

namespace {

// Keeps only the code, so no other detail of the error reaches the caller.
Error code_of(const engine::CorrectionError& error) { return fail(std::string(error.code())); }
Error code_of(engine::ErrorKind kind) { return code_of(engine::CorrectionError::of(kind)); }

}  // namespace

nlohmann::ordered_json ai_test_result_json(const AiTestResult& result) {
  nlohmann::ordered_json out;
  out["text"] = result.text;
  out["ms"] = result.ms;
  return out;
}

Result<AiTestResult> ai_test(std::string_view provider, std::string_view address, std::string_view model,
                             std::string_view sample, const AiContext& context) {
  // A missing key and an unreadable store both become an empty key, and resolve_provider decides
  // whether that is an error.
  const std::string key = load_ai_key(provider, context).value_or("");
  auto resolved = engine::resolve_provider(provider, address, model, key);
  if (auto* error = std::get_if<engine::CorrectionError>(&resolved)) return code_of(*error);
  const auto& chosen = std::get<engine::ResolvedProvider>(resolved);
  // Started before the client is made, so the time includes connecting but not reading the key.
  // The steady clock is immune to changes of the system time.
  const auto started = std::chrono::steady_clock::now();
  http::Client client(context.http);
  // The resolver is also called by ai_models with an empty model, so the check for one belongs
  // here, before anything is sent.
  if (chosen.model.empty()) return code_of(engine::ErrorKind::noProvider);
  const std::string message = engine::build_user_message(sample, {});
  auto result = engine::correct_text(client, chosen, sample, message);
  if (auto* error = std::get_if<engine::CorrectionError>(&result)) return code_of(*error);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  return AiTestResult{std::get<std::string>(std::move(result)),
                      static_cast<unsigned long long>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count())};
}

std::optional<std::string> next_model_id(const nlohmann::json& items, std::size_t& position) {
  if (!items.is_array()) return std::nullopt;
  while (position < items.size()) {
    // Advances before the checks, so a skipped item isn't visited again and the next call resumes
    // after it. For ids "models/a", a number and "b", the calls give "a", "b", then none, with
    // positions 1, 3 and 3.
    const auto& item = items[position++];
    if (!item.is_object()) continue;
    auto id = item.find("id");
    if (id == item.end() || !id->is_string()) continue;
    std::string_view text = id->get_ref<const std::string&>();
    while (text.substr(0, 7) == "models/") text.remove_prefix(7);
    return std::string(text);
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> read_model_ids(std::string_view body) {
  nlohmann::json answer;
  if (!engine::parse_json_body(body, answer)) return std::nullopt;
  std::vector<std::string> ids;
  // Valid JSON without a "data" array gives an empty list, not a failure.
  if (answer.is_object()) {
    if (auto data = answer.find("data"); data != answer.end() && data->is_array()) {
      std::size_t position = 0;
      while (auto id = next_model_id(*data, position)) ids.push_back(std::move(*id));
    }
  }
  return ids;
}

Result<nlohmann::json> ai_models(std::string_view provider, std::string_view address, const AiContext& context) {
  const std::string key = load_ai_key(provider, context).value_or("");
  auto resolved = engine::resolve_provider(provider, address, "", key);
  if (auto* error = std::get_if<engine::CorrectionError>(&resolved)) return code_of(*error);
  const auto& chosen = std::get<engine::ResolvedProvider>(resolved);
  http::Client client(context.http);
  const bool anthropic = chosen.format == engine::ProviderFormat::anthropic;
  // Only one request is made and no further pages are followed, so the Anthropic list is asked for
  // with a high limit.
  http::Request request = engine::provider_request(chosen, "GET", anthropic ? "/v1/models?limit=1000" : "/models");
  request.timeout = 10s;
  request.max_body = kModelListCap;
  const auto outcome = client.send(std::move(request));
  if (const auto* failure = std::get_if<http::Failure>(&outcome)) return code_of(engine::error_from_failure(*failure));
  const auto& response = std::get<http::Response>(outcome);
  if (response.status < 200 || response.status > 299)
    return code_of(engine::error_from_status(response.status, response.body));
  auto read = read_model_ids(response.body);
  if (!read) return code_of(engine::ErrorKind::failed);
  std::vector<std::string> ids = std::move(*read);
  // unique removes only neighbouring duplicates, so the sort must come first. Stripping the prefix
  // can create them, as with "models/x" and "x".
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return nlohmann::json(ids);
}

}  // namespace velmora::app::correct
