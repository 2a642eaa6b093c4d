/*
 * Checks that SafeInteger computes up to 0xFFFFFFFF and throws OutOfRange beyond it, with a line
 * that tells addition from multiplication.
 */
#include "qsa/SafeInteger.h"

#include <gtest/gtest.h>

#include "qsa/Exception.h"

namespace vx::qsa {
namespace {

template <typename F>
void ExpectOutOfRangeAt(F f, std::int32_t line) {
  try {
    f();
    ADD_FAILURE() << "no exception";
  } catch (const exception::OutOfRange& e) {
    EXPECT_STREQ(e.GetSourceFile(), "vx/qsa/SafeInteger");
    EXPECT_EQ(e.GetSourceLine(), line);
  }
}

TEST(SafeIntegerTest, ArithmeticUpToTheLimit) {
  EXPECT_EQ((SafeInteger(0xFFFFFFFEu) + 1).Get(), 0xFFFFFFFFu);
  // 0x7FFFFFFF * 2 is 0xFFFFFFFE, and 1 more just fits.
  EXPECT_EQ((SafeInteger(0x7FFFFFFFu) * 2 + 1).Get(), 0xFFFFFFFFu);
  EXPECT_EQ((SafeInteger(0) * 0xFFFFFFFFu).Get(), 0u);
}

TEST(SafeIntegerTest, OverflowThrowsWithTheLineOfTheOperation) {
  ExpectOutOfRangeAt([] { (void)(SafeInteger(0xFFFFFFFFu) + 1); }, 125);
  ExpectOutOfRangeAt([] { (void)(SafeInteger(1) + 0xFFFFFFFFu); }, 125);
  ExpectOutOfRangeAt([] { (void)(SafeInteger(0x80000000u) * 2); }, 194);
  // 65536 * 65536 is 2^32, which would wrap to 0 in 32 bits.
  ExpectOutOfRangeAt([] { (void)(SafeInteger(65536) * 65536); }, 194);
}

}  // namespace
}  // namespace vx::qsa
