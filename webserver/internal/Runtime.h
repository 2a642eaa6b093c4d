#pragma once
// The process's one Appweb runtime: its handle, its thread and the runtime lock guarding both,
// the bring-up by the first Start and the end at the last Release.

#include <cstdint>

#include "appweb/mpr.h"
#include "qsa/osdep/CriticalSection.h"
#include "webserver/internal/RuntimeHandle.h"

namespace vx::webserver::internal {

// Starts the runtime thread unless it exists and waits until it has made the runtime.
// 0, or -1 when the runtime could not be created or started (no thread is left behind then).
// A runtime that exists but has stopped by itself is not detected here; dispatching shows it.
// Throws the platform errors of the thread and event primitives.
// REQUIRES: not on a thread of the runtime.
int32_t BringUpRuntime();

// Terminates the runtime, waits for its thread to end and destroys the thread object.
// REQUIRES: the instance lock is held and the instance count is 0; not on a runtime thread.
void EndRuntime();

// True while a runtime thread object exists (running or gone).
bool HasRuntimeThread();

}  // namespace vx::webserver::internal
