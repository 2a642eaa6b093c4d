/*
 * Keeps the process-wide variables and hands out references, so that callers can replace the
 * values in place. The plain accessors take no lock; InstanceCountGuard and CurrentInstanceCount
 * take it themselves.
 */
#include "webserver/internal/HostState.h"

namespace vx::webserver::internal {
namespace {

using vx::qsa::osdep::CriticalSection;
using vx::qsa::osdep::CriticalSectionLock;

// Constructed at load, before any export can run, in this order; destroyed at unload.
CriticalSection gInstanceLock;
int32_t gInstanceCount = 0;
MaAppweb* gAppweb = nullptr;
MaAppweb* gCheckAppweb = nullptr;
MprFile* gSavedLogFile = nullptr;

}  // namespace

CriticalSection& InstanceLock() {
  return gInstanceLock;
}
int32_t& InstanceCount() {
  return gInstanceCount;
}
MaAppweb*& AppwebInstance() {
  return gAppweb;
}
MaAppweb*& CheckInstance() {
  return gCheckAppweb;
}
MprFile*& SavedLogFile() {
  return gSavedLogFile;
}

InstanceCountGuard::InstanceCountGuard() {
  CriticalSectionLock guard(gInstanceLock);
  ++gInstanceCount;
}

// Runs after the other members of a web server object are destroyed, so the count is already
// lowered when the delete in Release returns.
InstanceCountGuard::~InstanceCountGuard() {
  CriticalSectionLock guard(gInstanceLock);
  --gInstanceCount;
}

int32_t CurrentInstanceCount() {
  CriticalSectionLock guard(gInstanceLock);
  return gInstanceCount;
}

}  // namespace vx::webserver::internal
