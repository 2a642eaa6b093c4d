/*
 * Raises the overflow error for SafeInteger's operators outside the header, which therefore needs
 * no exception include.
 */
#include "qsa/SafeInteger.h"

#include "qsa/Exception.h"

namespace vx::qsa::internal {
namespace {

constexpr char kSourceFile[] = "vx/qsa/SafeInteger";

}  // namespace

void ThrowSafeIntegerOutOfRange(std::int32_t source_line) {
  exception::Throw(exception::OutOfRange(), kSourceFile, source_line);
}

}  // namespace vx::qsa::internal
