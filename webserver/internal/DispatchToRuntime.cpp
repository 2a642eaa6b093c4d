#include "webserver/internal/DispatchToRuntime.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "appweb/mpr.h"
#include "qsa/osdep/Event.h"
#include "webserver/internal/RuntimeHandle.h"

namespace vx::webserver::internal {
namespace {

using vx::qsa::osdep::CriticalSectionLock;
using vx::qsa::osdep::Event;

// Most work takes a few microseconds; sleeping on the event right away would add a thread
// wake-up to every call, so the caller first watches for the result for this long.
constexpr auto kSpinBeforeSleeping = std::chrono::microseconds(20);

// Lives in the dispatcher's frame; the dispatcher returns only after the trampoline has set
// `done`, so the runtime thread never touches a record that is gone.
struct WorkRecord {
  RuntimeWork work;
  void* argument;
  Event* done;
  int32_t result;
  // Set just before `done`; the caller still waits for `done`, which is the trampoline's last
  // access to the record.
  std::atomic<bool> finishing{false};
};

// REQUIRES: runs on the runtime thread.
void RunWorkRecord(void* data, MprEvent*) {
  auto* record = static_cast<WorkRecord*>(data);
  record->result = record->work(record->argument);
  record->finishing.store(true, std::memory_order_release);
  record->done->Set();
}

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

void WaitForCompletion(WorkRecord& record) {
  auto giveUp = std::chrono::steady_clock::now() + kSpinBeforeSleeping;
  while (!record.finishing.load(std::memory_order_acquire)) {
    Pause();
    if (std::chrono::steady_clock::now() >= giveUp) break;
  }
  record.done->Wait();
}

}  // namespace

int32_t DispatchToRuntime(RuntimeWork work, void* argument) {
  Event done(false, false);
  WorkRecord record{work, argument, &done, kNoRuntime, {}};
  bool onRuntimeThread = false;
  {
    CriticalSectionLock guard(RuntimeLock());
    if (!RuntimeHandle()) return kNoRuntime;
    onRuntimeThread = mprGetCurrentThread() != nullptr;
    if (onRuntimeThread) {
      mprResetYield();
    } else if (mprCreateEventOutside(nullptr, RunWorkRecord, &record) < 0) {
      // Queued under the runtime lock: the runtime thread destroys the runtime under the same
      // lock. An event that was not queued is never waited for.
      return kNoRuntime;
    }
  }
  if (onRuntimeThread) {
    int32_t result = work(argument);
    mprYield(MPR_YIELD_STICKY);
    return result;
  }
  WaitForCompletion(record);
  return record.result;
}

}  // namespace vx::webserver::internal
