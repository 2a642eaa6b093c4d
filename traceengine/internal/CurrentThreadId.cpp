/*
 * Returns the signed result of gettid as an unsigned 32-bit number.
 */
#include "traceengine/internal/CurrentThreadId.h"

#include <unistd.h>

namespace vx::traceengine {

std::uint32_t GetCurrentThreadId() noexcept {
  return static_cast<std::uint32_t>(gettid());
}

}  // namespace vx::traceengine
