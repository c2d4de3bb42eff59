#pragma once
// The correction of a dictation: the warm-up at its start and the correction after it.
#include <memory>
#include <string>
#include <string_view>

#include "apps/desktop/correct/correction_settings.hpp"
#include "core/common/result.hpp"
#include "core/correct/providers.hpp"
#include "core/http/http_client.hpp"

namespace velmora::app::correct {

// The client of the dictations: kept by the dictation record, shared by warm-ups and corrections.
using SharedHttpClient = std::shared_ptr<http::Client>;
SharedHttpClient make_shared_http_client(http::ClientOptions options = {});

// The provider from the settings and its stored key; the error text is the correction code.
Result<velmora::correct::ResolvedProvider> make_corrector(const CorrectionSettings& settings,
                                                          const AiContext& context = {});

// At the start of a dictation: with correction on and a provider that resolves, a HEAD request
// opens the connection the correction will use. Returns at once; never reports anything.
void prepare_correction(const CorrectionSettings& settings, const SharedHttpClient& client,
                        const AiContext& context = {});
void warm_up_provider(velmora::correct::ResolvedProvider provider, SharedHttpClient client);

// Corrects one transcript: the corrected text, or a correction code as the error text. Blocks
// for at most 15 s (local provider) or 5.2 s; call it from a worker thread. Only the code
// "failed" writes a log line ("correct: {detail}", warn, logger "mirel_lib::correct").
Result<std::string> run_correction(const CorrectionSettings& settings, std::string_view text, http::Client& client,
                                   const AiContext& context = {});

}  // namespace velmora::app::correct
