// SafeInteger: checked 32-bit unsigned size arithmetic.
//
// Sums and products of sizes that do not fit in 32 bits throw exception::OutOfRange with
// source file "vx/qsa/SafeInteger" (line 125 for an addition, 194 for a multiplication).
// Subtraction and division of sizes are plain and not offered here.
#pragma once

#include <cstdint>

namespace vx::qsa {

namespace internal {
[[noreturn]] void ThrowSafeIntegerOutOfRange(std::int32_t source_line);
}  // namespace internal

class SafeInteger {
 public:
  constexpr explicit SafeInteger(std::uint32_t value) noexcept : value_(value) {}

  constexpr std::uint32_t Get() const noexcept { return value_; }

  SafeInteger operator+(std::uint32_t other) const {
    std::uint32_t sum;
    if (__builtin_add_overflow(value_, other, &sum)) internal::ThrowSafeIntegerOutOfRange(125);
    return SafeInteger(sum);
  }

  SafeInteger operator*(std::uint32_t other) const {
    std::uint32_t product;
    if (__builtin_mul_overflow(value_, other, &product)) {
      internal::ThrowSafeIntegerOutOfRange(194);
    }
    return SafeInteger(product);
  }

 private:
  std::uint32_t value_;
};

}  // namespace vx::qsa
