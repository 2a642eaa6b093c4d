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
    WriteFile(config_, "Listen 127.0.0.1:" + std::to_string(port_) + "\nDocuments \"" +
                           dir_.path() + "\"\n");
    keeper_->Start(dir_.path().c_str(), "", 0);
  }
  ~Fixture() { keeper_->Release(); }
  const std::string& config() const { return config_; }
  KDAppwebInterface* keeper() { return keeper_; }

 private:
  TempDir dir_;
  std::string config_ = dir_ / "small.conf";
  uint16_t port_ = UnusedPort();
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
    if (server->Start("/tmp", fixture.config().c_str(), 0) != 0) state.SkipWithError("Start");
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
    if (server->Start("/tmp", fixture.config().c_str(), 0) != 0) state.SkipWithError("Start");
    state.ResumeTiming();
    server->Stop();
  }
  server->Release();
}
BENCHMARK(BM_StopIdleServer)->Unit(benchmark::kMicrosecond);

void BM_GetPortRoundTrip(benchmark::State& state) {
  Fixture& fixture = Shared();
  auto* server = new KDAppwebInterface();
  server->Start("/tmp", fixture.config().c_str(), 0);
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
  auto* runs = static_cast<std::atomic<int>*>(data);
  runs->fetch_add(1);
  runs->notify_one();
}

// The floor: one event queued from outside and a wait on an atomic for it to run.
void BM_RawEventRoundTrip(benchmark::State& state) {
  Shared();
  std::atomic<int> runs{0};
  int queued = 0;
  for (auto _ : state) {
    if (mprCreateEventOutside(nullptr, CountRun, &runs) != 0) state.SkipWithError("queue");
    ++queued;
    for (int seen = runs.load(); seen != queued; seen = runs.load()) runs.wait(seen);
  }
}
BENCHMARK(BM_RawEventRoundTrip);

}  // namespace

BENCHMARK_MAIN();
