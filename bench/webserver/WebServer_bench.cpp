// Costs of the web server object: Start from a small configuration until it listens, Stop of an
// idle server, and the GetPort round trip from a host thread next to the raw cost of handing an
// event to the runtime thread and waiting for it.
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>

#include "appweb/mpr.h"
#include "tests/webserver/support/WebServerTestSupport.h"
#include "webserver/internal/DispatchToRuntime.h"
#include "webserver/internal/KDAppwebInterface.h"

namespace {

using vx::webserver::internal::DispatchToRuntime;
using vx::webserver::internal::KDAppwebInterface;
using namespace vx::webserver::testing;

// Keeps the runtime up for the whole program, as a host with one long-lived server would.
class Fixture {
 public:
  Fixture() {
    // Several configurations on distinct ports, taken in turn: a port that was just closed may
    // still be held by the kernel for a moment.
    for (int i = 0; i < kConfigurations; ++i) {
      configs_[i] = dir_ / ("small" + std::to_string(i) + ".conf");
      WriteFile(configs_[i], "Listen 127.0.0.1:" + std::to_string(UnusedPort()) + "\nDocuments \"" +
                                 dir_.path() + "\"\n");
    }
    keeper_->Start(dir_.path().c_str(), "", 0);
  }
  ~Fixture() { keeper_->Release(); }
  const char* NextConfig() { return configs_[next_++ % kConfigurations].c_str(); }

 private:
  static constexpr int kConfigurations = 16;
  TempDir dir_;
  std::string configs_[kConfigurations];
  unsigned next_ = 0;
  KDAppwebInterface* keeper_ = new KDAppwebInterface();
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void BM_StartSmallConfiguration(benchmark::State& state) {
  Fixture& fixture = Shared();
  auto* server = new KDAppwebInterface();
  for (auto _ : state) {
    if (server->Start("/tmp", fixture.NextConfig(), 0) != 0) {
      state.SkipWithError("Start failed");
      break;
    }
    state.PauseTiming();
    server->Stop();
    state.ResumeTiming();
  }
  server->Release();
}
BENCHMARK(BM_StartSmallConfiguration)->Unit(benchmark::kMicrosecond);

void BM_StopIdleServer(benchmark::State& state) {
  Fixture& fixture = Shared();
  auto* server = new KDAppwebInterface();
  for (auto _ : state) {
    state.PauseTiming();
    if (server->Start("/tmp", fixture.NextConfig(), 0) != 0) {
      state.SkipWithError("Start failed");
      break;
    }
    state.ResumeTiming();
    server->Stop();
  }
  server->Release();
}
BENCHMARK(BM_StopIdleServer)->Unit(benchmark::kMicrosecond);

void BM_GetPortRoundTrip(benchmark::State& state) {
  Fixture& fixture = Shared();
  auto* server = new KDAppwebInterface();
  server->Start("/tmp", fixture.NextConfig(), 0);
  for (auto _ : state) benchmark::DoNotOptimize(server->GetPort());
  server->Release();
}
BENCHMARK(BM_GetPortRoundTrip);

int32_t Nothing(void*) {
  return 0;
}

void BM_DispatchEmptyWork(benchmark::State& state) {
  Shared();
  for (auto _ : state) benchmark::DoNotOptimize(DispatchToRuntime(Nothing, nullptr));
}
BENCHMARK(BM_DispatchEmptyWork);

void CountRun(void* data, MprEvent*) {
  static_cast<std::atomic<int>*>(data)->fetch_add(1);
}

// The floor: one event queued from outside and a busy wait for it to have run.
void BM_RawEventRoundTrip(benchmark::State& state) {
  Shared();
  std::atomic<int> runs{0};
  int queued = 0;
  for (auto _ : state) {
    if (mprCreateEventOutside(nullptr, CountRun, &runs) != 0) {
      state.SkipWithError("the event was not queued");
      break;
    }
    ++queued;
    while (runs.load(std::memory_order_acquire) != queued) __builtin_ia32_pause();
  }
}
BENCHMARK(BM_RawEventRoundTrip);

}  // namespace

BENCHMARK_MAIN();
