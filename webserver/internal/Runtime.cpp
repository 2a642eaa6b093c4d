#include "webserver/internal/Runtime.h"

#include <memory>

#include "webserver/internal/DispatchToRuntime.h"
#include "webserver/internal/MprMainEventThread.h"

namespace vx::webserver::internal {
namespace {

using vx::qsa::osdep::CriticalSection;
using vx::qsa::osdep::CriticalSectionLock;

constexpr char kRuntimeThreadName[] = "Appweb MPR Event Thread";

// Serialises bring-ups: a second Start must not dispatch to a thread that exists but has not
// made its runtime yet, which would fail it with kNoRuntime for no reason.
CriticalSection gBringUpLock;
std::unique_ptr<MprMainEventThread> gRuntimeThread;

int32_t TerminateWork(void*) {
  mprTerminate(MPR_EXIT_NORMAL, 0);
  return 0;
}

}  // namespace

int32_t BringUpRuntime() {
  CriticalSectionLock bringUp(gBringUpLock);
  MprMainEventThread* created = nullptr;
  {
    CriticalSectionLock guard(RuntimeLock());
    if (gRuntimeThread) return 0;
    auto thread = std::make_unique<MprMainEventThread>();
    thread->Start(kRuntimeThreadName, 0);
    gRuntimeThread = std::move(thread);
    created = gRuntimeThread.get();
  }
  created->WaitStarted();
  CriticalSectionLock guard(RuntimeLock());
  if (RuntimeHandle()) return 0;
  // The thread has already left Run, so joining it here cannot wait for the runtime lock.
  gRuntimeThread.reset();
  return -1;
}

void EndRuntime() {
  DispatchToRuntime(TerminateWork, nullptr);
  std::unique_ptr<MprMainEventThread> thread;
  {
    CriticalSectionLock guard(RuntimeLock());
    thread = std::move(gRuntimeThread);
  }
  // Joined without the runtime lock: a runtime that stopped by itself may still be on its way to
  // destroying the runtime, which takes that lock. Once told to stop, the thread always ends.
  thread.reset();
}

bool HasRuntimeThread() {
  CriticalSectionLock guard(RuntimeLock());
  return gRuntimeThread != nullptr;
}

}  // namespace vx::webserver::internal
