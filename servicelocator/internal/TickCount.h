#pragma once

// Milliseconds of a monotonic clock in 32-bit wrap-around arithmetic: differences of two
// readings taken less than 24 days apart are correct across a wrap.

#include <cstdint>

namespace vx::servicelocator {

std::uint32_t GetTickCount();

}  // namespace vx::servicelocator
