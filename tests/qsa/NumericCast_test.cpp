/*
 * Checks that NumericCast passes values the target type can hold and throws OutOfRange for the
 * rest. The helper also compares the reported file and line, since unsigned to signed fails at
 * another line than the other narrowings.
 */
#include "qsa/NumericCast.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "qsa/Exception.h"

namespace vx::qsa {
namespace {

template <typename F>
void ExpectOutOfRangeAt(F f, std::int32_t line) {
  try {
    f();
    ADD_FAILURE() << "no exception";
  } catch (const exception::OutOfRange& e) {
    EXPECT_STREQ(e.GetSourceFile(), "vx/qsa/NumericCast");
    EXPECT_EQ(e.GetSourceLine(), line);
  }
}

TEST(NumericCastTest, ValuesInRangePass) {
  // The limits of the target type are themselves still in range.
  EXPECT_EQ(NumericCast<std::uint32_t>(std::uint64_t{0xFFFFFFFF}), 0xFFFFFFFFu);
  EXPECT_EQ(NumericCast<std::int32_t>(std::int64_t{-2147483648LL}), INT32_MIN);
  EXPECT_EQ(NumericCast<std::int32_t>(std::int64_t{2147483647}), INT32_MAX);
  EXPECT_EQ(NumericCast<std::int32_t>(std::uint64_t{2147483647}), INT32_MAX);
}

TEST(NumericCastTest, UnsignedAndSignedNarrowingFailAtLine67) {
  // These values lie just outside the range: 0x100000000 would be cut to 0 in 32 bits.
  ExpectOutOfRangeAt([] { NumericCast<std::uint32_t>(std::uint64_t{0x100000000}); }, 67);
  ExpectOutOfRangeAt([] { NumericCast<std::int32_t>(std::int64_t{-2147483649LL}); }, 67);
  ExpectOutOfRangeAt([] { NumericCast<std::int32_t>(std::int64_t{2147483648LL}); }, 67);
}

TEST(NumericCastTest, UnsignedToSignedFailsAtLine112) {
  // Cut to 32 bits, 2147483648 would turn into -2147483648 and the maximum into -1.
  ExpectOutOfRangeAt([] { NumericCast<std::int32_t>(std::uint64_t{2147483648u}); }, 112);
  ExpectOutOfRangeAt([] { NumericCast<std::int32_t>(std::numeric_limits<std::uint64_t>::max()); },
                     112);
}

}  // namespace
}  // namespace vx::qsa
