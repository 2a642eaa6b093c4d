// Route patterns against ordinary, long and adversarial paths. Every case must stay far below
// 10 ms per match, including the ones that end at a match bound; the std::regex cases show what
// the same patterns cost there, on inputs small enough not to crash it.

#include <benchmark/benchmark.h>

#include <regex>
#include <string>

#include "appweb/model/internal/RoutePattern.h"
#include "appweb/mpr.h"

namespace {

std::string repeat(std::string_view part, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += part;
  return out;
}

// The default LimitUri.
constexpr size_t kLimitUri = 8 * 1024;

void matchPattern(benchmark::State& state, const char* pattern, std::string path) {
  // Matches that end at a bound are logged; the benchmark measures the match, not the log.
  mprSetLogFile(nullptr);
  std::string error;
  auto compiled = appweb::RoutePattern::Compile(pattern, "bench:1", error);
  if (!compiled) {
    state.SkipWithError(error.c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(compiled->Matches(path));
  state.counters["bounds"] = benchmark::Counter(static_cast<double>(compiled->BoundsReached()),
                                                benchmark::Counter::kAvgIterations);
  state.SetLabel(compiled->jit() ? "jit" : "interpreter");
}

void matchStdRegex(benchmark::State& state, const char* pattern, std::string path) {
  std::regex compiled(pattern, std::regex::ECMAScript);
  for (auto _ : state) benchmark::DoNotOptimize(std::regex_search(path, compiled));
}

const std::string kAlternating = "/" + repeat("ab", (kLimitUri - 1) / 2);
const std::string kRunOfA = "/" + std::string(kLimitUri - 2, 'a');

BENCHMARK_CAPTURE(matchPattern, prefix_route, "^/api/v[0-9]+/", std::string("/api/v2/users/17"));
BENCHMARK_CAPTURE(matchStdRegex, prefix_route, "^/api/v[0-9]+/", std::string("/api/v2/users/17"));
BENCHMARK_CAPTURE(matchPattern, alternation_8k_match, "^/(a|b)*$", kAlternating);
BENCHMARK_CAPTURE(matchPattern, alternation_8k_miss, "^/(a|b)*$", kAlternating + "c");
BENCHMARK_CAPTURE(matchPattern, nested_26, "^/(a+)+$", "/" + std::string(26, 'a') + "!");
BENCHMARK_CAPTURE(matchPattern, nested_8k, "^/(a+)+$", kRunOfA + "!");
BENCHMARK_CAPTURE(matchPattern, nested_alternation_8k, "^/((a|aa)+)+$", kRunOfA + "!");
BENCHMARK_CAPTURE(matchPattern, nested_words_8k, "^/(\\w+\\s?)*$", kRunOfA + "!");
BENCHMARK_CAPTURE(matchPattern, dotstar_repeat_8k, "^/(.*a){12}$", kRunOfA + "!");
// Patterns that scan the rest of the path at every character: quadratic in the path's length,
// and the bound on backtracking does not see the scan inside one repeated single character.
BENCHMARK_CAPTURE(matchPattern, lookahead_scan_8k, "^/(?:(?=.*$).)*$", kRunOfA + "!");
BENCHMARK_CAPTURE(matchPattern, alternative_scan_8k, "^/(?:a.*x|a)*$", kRunOfA + "!");
BENCHMARK_CAPTURE(matchPattern, nested_20, "^/(a+)+$", "/" + std::string(20, 'a') + "!");
BENCHMARK_CAPTURE(matchStdRegex, nested_20, "^/(a+)+$", "/" + std::string(20, 'a') + "!");

}  // namespace
