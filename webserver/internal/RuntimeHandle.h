#pragma once
// The handle of the process's one Appweb runtime and the runtime lock that guards it: what the
// runtime thread writes and the dispatch reads, apart from the bring-up and end (Runtime.h).

#include "appweb/mpr.h"
#include "qsa/osdep/CriticalSection.h"

namespace vx::webserver::internal {

// The runtime lock. Held only for short steps, never across a wait for the runtime thread.
vx::qsa::osdep::CriticalSection& RuntimeLock();

// REQUIRES: the runtime lock is held. Null while there is no runtime.
Mpr*& RuntimeHandle();

}  // namespace vx::webserver::internal
