// The calling thread's identifier as the trace lines show it.
#pragma once

#include <cstdint>

namespace vx::traceengine {

// The kernel's id of the calling thread (gettid).
std::uint32_t GetCurrentThreadId() noexcept;

}  // namespace vx::traceengine
