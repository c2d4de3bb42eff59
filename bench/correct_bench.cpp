// What the correction costs on top of the HTTP exchange, and whether a warm-up's connection
// carries the correction. Run inside scripts/headless (the key lookup needs a Secret Service).
#include <benchmark/benchmark.h>

#include "apps/desktop/correct/corrector.hpp"
#include "core/correct/prompt.hpp"
#include "core/correct/request.hpp"
#include "core/http/tests/test_server.hpp"

namespace {

using namespace velmora;
using namespace std::chrono_literals;

const std::string kText = "so um this is the text that i dictated about the kubernetes cluster yesterday";
const std::string kAnswer = "So this is the text that I dictated about the Kubernetes cluster yesterday.";

app::correct::AiContext bench_context() {
  app::correct::AiContext context;
  context.key_service = "dev.brannock.mirel.ai.bench";
  return context;
}

struct Local {
  http::testing::TestServer server;
  Local() { server.always(http::testing::Reply::json(http::testing::openai_answer(kAnswer))); }
  app::correct::CorrectionSettings settings() const {
    return {true, "custom", "m", server.base() + "/v1", {"Kubernetes"}};
  }
};

// The bare exchange: the same POST straight through the HTTP client.
void BM_Exchange(benchmark::State& state) {
  Local local;
  http::Client client;
  correct::ResolvedProvider provider{local.server.base() + "/v1", "m", "", correct::ProviderFormat::openAi, true};
  const auto message = correct::build_user_message(kText, {"Kubernetes"});
  for (auto _ : state) {
    auto outcome = client.send(correct::chat_http_request(provider, kText, message));
    benchmark::DoNotOptimize(outcome);
  }
}
BENCHMARK(BM_Exchange)->Unit(benchmark::kMicrosecond);

// The whole correction: key lookup, resolution, message, request, parsing and the check.
void BM_RunCorrection(benchmark::State& state) {
  Local local;
  http::Client client;
  const auto context = bench_context();
  for (auto _ : state) {
    auto corrected = app::correct::run_correction(local.settings(), kText, client, context);
    if (!corrected.ok() || *corrected != kAnswer) state.SkipWithError("correction failed");
  }
}
BENCHMARK(BM_RunCorrection)->Unit(benchmark::kMicrosecond);

// A fresh client per dictation: warm-up, then the correction. Counts the server's accepts.
void BM_WarmUpThenCorrection(benchmark::State& state) {
  Local local;
  const auto context = bench_context();
  double after_warm_up = 0, by_correction = 0;
  for (auto _ : state) {
    auto client = app::correct::make_shared_http_client();
    const auto before = local.server.requests().size();
    const int accepts = local.server.accepts();
    app::correct::prepare_correction(local.settings(), client, context);
    local.server.wait_for_requests(before + 1, 5s);
    after_warm_up += local.server.accepts() - accepts;
    const int warmed = local.server.accepts();
    auto corrected = app::correct::run_correction(local.settings(), kText, *client, context);
    if (!corrected.ok()) state.SkipWithError("correction failed");
    by_correction += local.server.accepts() - warmed;
  }
  state.counters["warm_up_accepts"] = benchmark::Counter(after_warm_up, benchmark::Counter::kAvgIterations);
  state.counters["correction_accepts"] = benchmark::Counter(by_correction, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WarmUpThenCorrection)->Unit(benchmark::kMicrosecond)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
