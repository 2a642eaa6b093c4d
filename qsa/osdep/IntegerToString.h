// IntegerToString: an unsigned integer as wide text in a base from 2 to 36.
//
// Digits are "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ" (upper case); there is no sign, prefix or
// padding, and 0 gives "0". Thread-safe.
#pragma once

#include <cstdint>

#include "qsa/TaskMemString.h"

namespace vx::qsa::osdep {

// Throws UnableToConvert (vx/qsa/osdep/IntegerToString): line 53 for base 0, line 33 for a
// base of 1 or above 36.
TaskMemWString IntegerToString(std::uint32_t value, std::uint32_t base);
TaskMemWString IntegerToString(std::uint64_t value, std::uint32_t base);

}  // namespace vx::qsa::osdep
