#include "qsa/osdep/IntegerToString.h"

#include "qsa/Exception.h"

namespace vx::qsa::osdep {
namespace {

constexpr char kSourceFile[] = "vx/qsa/osdep/IntegerToString";
constexpr char16_t kDigits[] = u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::uint32_t kMinBase = 2;
constexpr std::uint32_t kMaxBase = 36;

// Digits are written from the end of a scratch buffer of one slot per bit plus the
// terminator, so base 2 just fits.
template <typename Unsigned>
TaskMemWString Format(Unsigned value, std::uint32_t base) {
  if (base == 0) exception::Throw(exception::UnableToConvert(), kSourceFile, 53);
  constexpr std::size_t kSlots = sizeof(Unsigned) * 8 + 1;
  char16_t scratch[kSlots] = {};
  char16_t* first = scratch + kSlots - 1;
  do {
    if (first == scratch) exception::Throw(exception::UnableToConvert(), kSourceFile, 64);
    if (base < kMinBase || base > kMaxBase) {
      exception::Throw(exception::UnableToConvert(), kSourceFile, 33);
    }
    *--first = kDigits[value % base];
    value /= base;
  } while (value != 0);
  return TaskMemWString(first, scratch + kSlots - 1);
}

}  // namespace

TaskMemWString IntegerToString(std::uint32_t value, std::uint32_t base) {
  return Format(value, base);
}

TaskMemWString IntegerToString(std::uint64_t value, std::uint32_t base) {
  return Format(value, base);
}

}  // namespace vx::qsa::osdep
