#pragma once
// DispatchToRuntime: runs a piece of work on the runtime thread and returns its result.

#include <cstdint>

namespace vx::webserver::internal {

// No runtime, or the runtime does not take events any more; the work did not run.
inline constexpr int32_t kNoRuntime = -35;

// A work function: one pointer-sized argument (as a rule a record on the caller's stack holding
// the work's inputs and outputs) and a 32-bit result.
using RuntimeWork = int32_t (*)(void* argument);

// Runs work(argument) on the runtime thread, or at once when the caller is a thread of the
// runtime, and returns its result; kNoRuntime when the work could not be run. Waits without a
// time limit for queued work, holding whatever locks the caller holds: work must never take a
// lock that a dispatching caller may hold. Throws the platform errors of the event primitive.
int32_t DispatchToRuntime(RuntimeWork work, void* argument);

}  // namespace vx::webserver::internal
