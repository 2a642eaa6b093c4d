// Event round trip: another thread queues an event with mprCreateEventOutside, the runtime's
// main thread runs it and signals back. Reports the median and 99th percentile.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "appweb/mpr.h"

namespace {

// Runs on the runtime's thread. The value is stored before the notify, since a waiter woken while
// it still reads 0 goes back to sleep.
void signalBack(void* data, MprEvent*) {
  auto* done = static_cast<std::atomic<int>*>(data);
  done->store(1, std::memory_order_release);
  done->notify_one();
}

void BM_EventRoundTrip(benchmark::State& state) {
  std::atomic<bool> ready{false};
  // The runtime is created, serviced and destroyed on this one thread; the ready flag holds back
  // the first event until it has started.
  std::thread main([&ready] {
    mprCreate(0, nullptr, MPR_USER_EVENTS_THREAD);
    mprStart();
    ready = true;
    while (!mprIsStopping()) mprServiceEvents(-1, 0);
    mprDestroy(0);
  });
  while (!ready) std::this_thread::yield();

  std::vector<double> micros;
  micros.reserve(1 << 20);
  std::atomic<int> done{0};
  for (auto _ : state) {
    // Cleared before the event is queued; clearing it afterwards could wipe out a fast reply and
    // leave the wait below hanging.
    done.store(0);
    auto start = std::chrono::steady_clock::now();
    if (mprCreateEventOutside(nullptr, signalBack, &done) != 0) {
      state.SkipWithError("event refused");
      break;
    }
    done.wait(0, std::memory_order_acquire);
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  // Has to come before the join, as the service loop ends once the runtime is stopping. The join
  // also keeps done alive until the last callback has returned.
  mprTerminate(0, 0);
  main.join();
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  // With 200 samples this picks index 198, and the median above picks index 100.
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}
BENCHMARK(BM_EventRoundTrip)->UseRealTime();

}  // namespace
