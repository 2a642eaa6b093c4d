// Cost of a trace call: a disabled level (one table lookup, nothing formatted) against an
// enabled line that is formatted and handed to the real vx_traceengine.so.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "tests/traceengine/support/TraceTestEnvironment.h"
#include "traceengine/MyTraceLogger.h"

namespace {

using vx::traceengine::MyTraceLogger;

// Level 6 is on, level 5 is defined but off.
MyTraceLogger* logger = nullptr;

void BM_DisabledLevel(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    // The arguments are evaluated before the call, so the increment of i is part of the measured
    // cost even though the level is off.
    vx::traceengine::TraceMessage(logger, 5, "Bench::disabled", "value %d of %s", ++i,
                                  "a line that is never formatted");
  }
}
BENCHMARK(BM_DisabledLevel);

void BM_NullLogger(benchmark::State& state) {
  for (auto _ : state) vx::traceengine::TraceMessage(nullptr, 6, "Bench::null", "x");
}
BENCHMARK(BM_NullLogger);

void BM_EnabledLineToEngine(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    vx::traceengine::TraceMessage(logger, 6, "Bench::enabled", "value %d of %s", ++i,
                                  "a line handed to the engine");
  }
}
// Registers two runs, one with a single thread and one with four; in the second the threads trace
// through the same logger while each counts in its own i.
BENCHMARK(BM_EnabledLineToEngine)->Threads(1)->Threads(4);

void BM_ErrorLineToEngine(benchmark::State& state) {
  for (auto _ : state) {
    vx::traceengine::TraceErrorMessage(logger, "Bench::error", "Could not create dir at '%s'",
                                       "/var/lib/Vextron/certstore");
  }
}
BENCHMARK(BM_ErrorLineToEngine);

}  // namespace

int main(int argc, char** argv) {
  namespace testing = vx::traceengine::testing;
  // Locals are destroyed in reverse order, so the logger and the registry are gone before the
  // temporary folder is.
  const testing::TempFolder temp;
  const auto install = temp.Path() / "install";
  testing::InstallEngineCopy(TRACE_ENGINE_MODULE, install);
  // Only level 6 carries a yes here, which gives the benchmarks above one enabled and one disabled
  // level.
  testing::WriteFile(install / "libwebhost.cfg", "Result : 5\nEntry : 6 : yes\n");
  testing::RegistryContent content;
  content["Common\\Installer"] = {{"VXSHAREDDIR64", temp.MakeFolder("shared").string()}};
  content["TraceEngine"] = {{"installDir", install.string()}};
  const testing::ScopedRegistry registry(temp.Path(), content);

  auto trace_logger = std::make_unique<MyTraceLogger>("libwebhost", false);
  if (!trace_logger->IsReady()) return 1;
  // The benchmark functions receive nothing but their state, so they reach the logger through this
  // global; it has to be set before they run.
  logger = trace_logger.get();

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Cleared before the logger is deleted, so the global does not keep pointing at freed memory.
  logger = nullptr;
  trace_logger.reset();  // drains the engine

  // How many enabled lines reached the file, and how many found no free record.
  long written = 0;
  long dropped = 0;
  // Reading has to follow the reset above: until the engine is drained, lines may still be missing
  // from the file.
  for (const std::string& line : testing::ReadLines(install / "trace.log")) {
    const std::size_t note = line.find(" vx_traceengine: ");
    if (note == std::string::npos) {
      ++written;
    } else {
      // The marker is 17 characters long, so parsing starts right behind it: a note continuing
      // with "12 " adds 12. strtol yields 0 when no number follows.
      dropped += std::strtol(line.c_str() + note + 17, nullptr, 10);
    }
  }
  std::fprintf(stderr, "engine output: %ld lines written, %ld dropped for want of a record\n",
               written, dropped);
  return 0;
}
