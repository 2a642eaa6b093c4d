// Narrow to wide and back through the ANSI code page (UTF-8, converted in-house) and through
// iconv (cp932), counting plus converting as the string classes do.
#include <benchmark/benchmark.h>

#include <string>

#include "qsa/TaskMemString.h"

namespace {

// Picks bytes valid in the code page under test: UTF-8 for the empty name, cp932 for any other, so
// a further code page needs a sample of its own.
std::string SampleText(const char* code_page) {
  std::string unit =
      *code_page == '\0' ? "Vextron caf\xC3\xA9 \xE2\x82\xAC / " : "ABC \x93\xFA\x96\x7B / ";
  // Grows by whole units, so no multi-byte character is cut at the end. The 20-byte UTF-8 unit
  // stops at 4,100 bytes, the 11-byte cp932 unit at 4,103.
  std::string text;
  while (text.size() < 4096) text += unit;
  return text;
}

void BM_NarrowToWide(benchmark::State& state, const char* code_page) {
  std::string text = SampleText(code_page);
  for (auto _ : state) {
    vx::qsa::TaskMemWString wide(text.data(), static_cast<std::uint32_t>(text.size()), code_page);
    benchmark::DoNotOptimize(wide.Data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK_CAPTURE(BM_NarrowToWide, ansi, "");
BENCHMARK_CAPTURE(BM_NarrowToWide, cp932, "cp932");

void BM_WideToNarrow(benchmark::State& state, const char* code_page) {
  std::string text = SampleText(code_page);
  // Converted once outside the loop, so only the way back is timed.
  vx::qsa::TaskMemWString wide(text.data(), static_cast<std::uint32_t>(text.size()), code_page);
  for (auto _ : state) {
    vx::qsa::TaskMemString narrow(wide.Data(), wide.Length(), code_page);
    benchmark::DoNotOptimize(narrow.Data());
  }
  // Counts narrow bytes, as BM_NarrowToWide does, which keeps the two directions comparable.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK_CAPTURE(BM_WideToNarrow, ansi, "");
BENCHMARK_CAPTURE(BM_WideToNarrow, cp932, "cp932");

}  // namespace
