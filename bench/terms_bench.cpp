// Speed of compiling the term packs and of term replacement on mixed Dutch/English transcripts.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/terms/terms.hpp"
#include "core/text/clean.hpp"

namespace {

using namespace velmora;

// A dictation-like transcript: mostly ordinary Dutch and English words, some spoken terms,
// punctuation and sentence ends.
std::string mixed_transcript(std::size_t words) {
  static const char* const kWords[] = {
      "ik",      "heb",    "gisteren", "de",      "java",     "script", "code",   "gebruikt", "voor",  "het",
      "project", "and",    "the",      "next",    "js",       "app",    "works",  "fine",     "maar",  "we",
      "moeten",  "nog",    "c",        "sharp",   "testen",   "op",     "Maandag", "bijv.",   "with",  "docker",
      "compose", "en",     "ruby",     "on",      "rails",    "KPI's",  "zijn",   "goed,",    "really", "nice.",
      "dot",     "net",    "api",      "endpoint", "github",  "actions", "vandaag", "deploy",  "naar",  "vercel!"};
  std::string text;
  // Eight bytes per word, separator included, is only an estimate; the string still grows if the
  // words need more.
  text.reserve(words * 8);
  // The fixed start value gives the same transcript on every run, so timings stay comparable.
  std::uint32_t state = 2024;
  for (std::size_t i = 0; i < words; ++i) {
    // A linear congruential step; the unsigned arithmetic wraps at 2^32 by definition. The low
    // bits of such a generator repeat quickly, so the lines below use only higher ones: the top
    // four bits are zero in about 1 of 16 cases and give a newline, and the bits from 8 up choose
    // the word.
    state = state * 1664525u + 1013904223u;
    if (i > 0) text += (state >> 28) == 0 ? "\n" : " ";
    text += kWords[(state >> 8) % std::size(kWords)];
  }
  return text;
}

// Copying the topic names and texts into the list is part of the measured time. DoNotOptimize
// keeps the compiler from discarding results that nothing reads.
void BM_CompileAllPacks(benchmark::State& state) {
  for (auto _ : state) {
    auto sets = terms::language_pack_lists();
    std::vector<terms::NamedPack> topics;
    for (const auto& pack : terms::topic_packs()) topics.push_back({pack.name, pack.text});
    auto topic = terms::compile_pack_list(topics);
    auto display = terms::collect_builtin_packs();
    benchmark::DoNotOptimize(sets);
    benchmark::DoNotOptimize(topic);
    benchmark::DoNotOptimize(display);
  }
}
BENCHMARK(BM_CompileAllPacks)->Unit(benchmark::kMillisecond);

void BM_ApplyTerms(benchmark::State& state) {
  const std::string text = mixed_transcript(static_cast<std::size_t>(state.range(0)));
  // None of the words or disabled entries here occurs in kWords, so they add the cost of being
  // considered without being aimed at this text.
  const std::vector<std::string> words{"Velmora", "Brannock"};
  const std::vector<std::string> disabled_lists{"marketing"};
  const std::vector<std::string> disabled_terms{"tech:GraphQL"};
  (void)terms::language_sets();  // compiled once, outside the timing
  (void)terms::topic_set();
  for (auto _ : state) {
    auto out = terms::apply_terms(text, "auto", words, disabled_lists, disabled_terms);
    benchmark::DoNotOptimize(out);
  }
  // Items are words, so the report shows words per second next to bytes per second. Both totals
  // cover all iterations, not one.
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
// The tenfold steps show whether the time grows in proportion to the transcript length.
BENCHMARK(BM_ApplyTerms)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_IsCleanTranscript(benchmark::State& state) {
  const std::string text = mixed_transcript(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(text::is_clean_transcript(text));
}
// Eight words stand for a short utterance, where fixed costs per call weigh most.
BENCHMARK(BM_IsCleanTranscript)->Arg(8)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
