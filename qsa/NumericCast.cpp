/*
 * Keeps the throw behind NumericCast out of the header template, so the header does not need
 * Exception.h.
 */
#include "qsa/NumericCast.h"

#include "qsa/Exception.h"

namespace vx::qsa::internal {
namespace {

constexpr char kSourceFile[] = "vx/qsa/NumericCast";

}  // namespace

void ThrowNumericCastOutOfRange(std::int32_t source_line) {
  exception::Throw(exception::OutOfRange(), kSourceFile, source_line);
}

}  // namespace vx::qsa::internal
