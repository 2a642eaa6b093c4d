// Appends grow geometrically, so a run of appends costs amortised linear time; compare with
// std::string doing the same.
#include <benchmark/benchmark.h>

#include <string>

#include "qsa/TaskMemString.h"

namespace {

void BM_TaskMemStringAppend(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    vx::qsa::TaskMemString s;
    for (int i = 0; i < count; ++i) s.Append("0123456789", 10);
    benchmark::DoNotOptimize(s.Data());
  }
  state.SetBytesProcessed(state.iterations() * count * 10);
}
BENCHMARK(BM_TaskMemStringAppend)->Range(16, 1 << 16);

void BM_StdStringAppend(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::string s;
    for (int i = 0; i < count; ++i) s.append("0123456789", 10);
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(state.iterations() * count * 10);
}
BENCHMARK(BM_StdStringAppend)->Range(16, 1 << 16);

}  // namespace
