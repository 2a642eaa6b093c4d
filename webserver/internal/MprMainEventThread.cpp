/*
 * Creates the runtime on this thread, serves its events until it is stopping and destroys it here
 * as well. RuntimeHandle is changed only under the runtime lock.
 */
#include "webserver/internal/MprMainEventThread.h"

#include "appweb/mpr.h"
#include "webserver/internal/RuntimeHandle.h"

namespace vx::webserver::internal {
namespace {

using vx::qsa::osdep::CriticalSectionLock;

constexpr int kDestroyGraceful = 1;

}  // namespace

MprMainEventThread::MprMainEventThread() : started_(false, false) {}

MprMainEventThread::~MprMainEventThread() {
  // Run uses started_, so the thread must end before the members are destroyed.
  Join();
}

void MprMainEventThread::WaitStarted() {
  started_.Wait();
}

uint32_t MprMainEventThread::Run() {
  bool made = false;
  {
    CriticalSectionLock guard(RuntimeLock());
    Mpr* runtime = mprCreate(0, nullptr, MPR_USER_EVENTS_THREAD);
    RuntimeHandle() = runtime;
    if (runtime && mprStart() < 0) {
      mprDestroy(kDestroyGraceful);
      RuntimeHandle() = nullptr;
    }
    made = RuntimeHandle() != nullptr;
  }
  // Signalled after a failure too, or WaitStarted would block forever; the wait itself does not
  // tell whether a runtime exists.
  started_.Set();
  if (!made) return 0;
  while (!mprIsStopping()) mprServiceEvents(-1, 0);
  CriticalSectionLock guard(RuntimeLock());
  mprDestroy(kDestroyGraceful);
  RuntimeHandle() = nullptr;
  return 0;
}

}  // namespace vx::webserver::internal
