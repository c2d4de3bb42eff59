/*
 * Turns the correction settings and the stored key into a provider, then uses it twice per
 * dictation. prepare_correction resolves it and sends a detached HEAD request; run_correction
 * resolves it again, so a key or setting changed in between counts, and sends the text. Both calls
 * need the same HTTP client, or the connection opened by the first is of no use to the second.
 */
#include "apps/desktop/correct/corrector.hpp"


#include "apps/desktop/correct/ai_keys.hpp"
#include "core/correct/prompt.hpp"
#include "core/correct/race.hpp"
#include "shell/log.hpp"

namespace velmora::app::correct {

using namespace std::chrono_literals;
namespace engine = velmora::correct;

namespace {

void log_failure(std::string_view detail) { log::warn("mirel_lib::correct", "correct: {}", detail); }

}  // namespace

SharedHttpClient make_shared_http_client(http::ClientOptions options) {
  return std::make_shared<http::Client>(std::move(options));
}

Result<engine::ResolvedProvider> make_corrector(const CorrectionSettings& settings, const AiContext& context) {
  // No stored key becomes an empty string, so resolve_provider decides whether that matters:
  // openai then ends as "noKey", while custom still resolves.
  const std::string key = load_ai_key(settings.provider, context).value_or("");
  auto resolved = engine::resolve_provider(settings.provider, settings.ai_address, settings.ai_model, key);
  if (auto* error = std::get_if<engine::CorrectionError>(&resolved)) return fail(std::string(error->code()));
  return std::get<engine::ResolvedProvider>(std::move(resolved));
}

void warm_up_provider(engine::ResolvedProvider provider, SharedHttpClient client) {
  if (!client) return;
  http::Request request;
  request.method = "HEAD";
  request.url = provider.address;
  request.timeout = provider.local ? 15s : 4s;
  // The callback keeps the client alive until the warm-up has ended; its result is dropped.
  client->start(std::move(request), [client](http::Outcome) {}).detach();
}

void prepare_correction(const CorrectionSettings& settings, const SharedHttpClient& client, const AiContext& context) {
  if (!settings.correct) return;
  auto provider = make_corrector(settings, context);
  // The error is dropped here because run_correction resolves again and returns the same kind of
  // code to its caller.
  if (!provider.ok()) return;
  warm_up_provider(std::move(provider).value(), client);
}

Result<std::string> run_correction(const CorrectionSettings& settings, std::string_view text, http::Client& client,
                                   const AiContext& context) {
  auto provider = make_corrector(settings, context);
  if (!provider.ok()) return fail(provider.error());
  // The model is checked here and not in make_corrector, so a provider without a model still gets
  // its warm-up.
  if (provider->model.empty()) return fail(std::string(engine::CorrectionError::of(engine::ErrorKind::noProvider).code()));
  const std::string message = engine::build_user_message(text, settings.words);
  auto result = engine::correct_text(client, *provider, text, message);
  if (auto* answer = std::get_if<std::string>(&result)) return std::move(*answer);
  const auto& error = std::get<engine::CorrectionError>(result);
  // The detail goes only to the log; the caller gets the bare code.
  if (error.kind == engine::ErrorKind::failed) log_failure(error.detail);
  return fail(std::string(error.code()));
}

}  // namespace velmora::app::correct
