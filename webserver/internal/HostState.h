#pragma once
// Process-wide state shared by every web server object: the instance lock, the count of
// objects, the one Appweb instance, the instance that configuration checks read into and the
// log file that EnableLogging(false) put aside.
// The lock exists from library load to unload; the rest is guarded by it.

#include <cstdint>

#include "appweb/appweb.h"
#include "qsa/osdep/CriticalSection.h"

namespace vx::webserver::internal {

// The instance lock. Callers never hold it while waiting for the runtime thread, except the
// last Release while it ends the runtime (no object is left to start or log then).
vx::qsa::osdep::CriticalSection& InstanceLock();

// REQUIRES: the instance lock is held (for the accessors below).
int32_t& InstanceCount();
MaAppweb*& AppwebInstance();
MaAppweb*& CheckInstance();
MprFile*& SavedLogFile();

// Counts one web server object for as long as it lives.
class InstanceCountGuard {
 public:
  InstanceCountGuard();
  ~InstanceCountGuard();
  InstanceCountGuard(const InstanceCountGuard&) = delete;
  InstanceCountGuard& operator=(const InstanceCountGuard&) = delete;
};

// The instance count, read under the instance lock.
int32_t CurrentInstanceCount();

}  // namespace vx::webserver::internal
