#include "webserver/internal/DispatchToRuntime.h"

#include "appweb/mpr.h"
#include "qsa/osdep/Event.h"
#include "webserver/internal/Runtime.h"

namespace vx::webserver::internal {
namespace {

using vx::qsa::osdep::CriticalSectionLock;
using vx::qsa::osdep::Event;

// Lives in the dispatcher's frame; the dispatcher returns only after the trampoline has set
// `done`, so the runtime thread never touches a record that is gone.
struct WorkRecord {
  RuntimeWork work;
  void* argument;
  Event* done;
  int32_t result;
};

// REQUIRES: runs on the runtime thread.
void RunWorkRecord(void* data, MprEvent*) {
  auto* record = static_cast<WorkRecord*>(data);
  record->result = record->work(record->argument);
  record->done->Set();
}

}  // namespace

int32_t DispatchToRuntime(RuntimeWork work, void* argument) {
  Event done(false, false);
  WorkRecord record{work, argument, &done, kNoRuntime};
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
  done.Wait();
  return record.result;
}

}  // namespace vx::webserver::internal
