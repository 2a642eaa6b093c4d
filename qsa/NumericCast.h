// NumericCast: checked narrowing of sizes, counts and pointer differences.
//
// NumericCast<To>(value) returns value as To, or throws exception::OutOfRange with source file
// "vx/qsa/NumericCast" when it does not fit: line 112 for an unsigned value narrowed to a
// signed type (a text length handed to a signed count), line 67 for every other narrowing.
// Narrowing a signed value to an unsigned type is not offered: negative differences must be
// handled by the caller.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

namespace vx::qsa {

namespace internal {
[[noreturn]] void ThrowNumericCastOutOfRange(std::int32_t source_line);
}  // namespace internal

template <typename To, typename From>
constexpr To NumericCast(From value) {
  static_assert(std::is_integral_v<To> && std::is_integral_v<From>);
  static_assert(std::is_signed_v<To> || std::is_unsigned_v<From>,
                "signed to unsigned narrowing is not offered");
  if (!std::in_range<To>(value)) {
    internal::ThrowNumericCastOutOfRange(std::is_unsigned_v<From> && std::is_signed_v<To> ? 112
                                                                                          : 67);
  }
  return static_cast<To>(value);
}

}  // namespace vx::qsa
