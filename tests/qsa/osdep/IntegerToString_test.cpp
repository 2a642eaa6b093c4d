/*
 * Checks number formatting in bases 2 to 36, with upper-case digits, and the error for bases
 * outside that range. The 32-bit and 64-bit overloads get the same cases and must agree, both in
 * their text and in the source line of their errors.
 */
#include "qsa/osdep/IntegerToString.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "qsa/Exception.h"

namespace vx::qsa::osdep {
namespace {

TEST(IntegerToStringTest, DigitsInEveryBase) {
  struct Case {
    std::uint64_t value;
    std::uint32_t base;
    std::u16string_view text;
  };
  const Case cases[] = {
      {0, 10, u"0"},
      {255, 16, u"FF"},
      {35, 36, u"Z"},
      {4096, 16, u"1000"},
      {1234567890, 10, u"1234567890"},
      {5, 2, u"101"},
      {36, 36, u"10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Every value in the table fits 32 bits, so the cast loses nothing.
    EXPECT_EQ(IntegerToString(static_cast<std::uint32_t>(c.value), c.base).View(), c.text);
    EXPECT_EQ(IntegerToString(c.value, c.base).View(), c.text);
  }
  // Base 2 gives the longest results, one digit per bit: 32 and 64 characters.
  EXPECT_EQ(IntegerToString(std::uint32_t{4294967295u}, 2).View(), std::u16string(32, u'1'));
  EXPECT_EQ(IntegerToString(std::uint64_t{18446744073709551615u}, 2).View(),
            std::u16string(64, u'1'));
  EXPECT_EQ(IntegerToString(std::uint64_t{18446744073709551615u}, 16).View(), u"FFFFFFFFFFFFFFFF");
}

TEST(IntegerToStringTest, BadBasesThrowUnableToConvert) {
  struct Case {
    std::uint32_t base;
    std::int32_t line;
  };
  // Base 0 is reported from a different line than 1 and those above 36.
  for (Case c : {Case{0, 53}, Case{1, 33}, Case{37, 33}, Case{0xFFFFFFFFu, 33}}) {
    SCOPED_TRACE(c.base);
    for (bool wide_value : {false, true}) {
      try {
        if (wide_value) {
          // The value is 0 here, so the base must be checked even when there is little to convert.
          IntegerToString(std::uint64_t{0}, c.base);
        } else {
          IntegerToString(std::uint32_t{12}, c.base);
        }
        ADD_FAILURE() << "no exception";
      } catch (const exception::UnableToConvert& e) {
        EXPECT_STREQ(e.what(), "Unable to convert.");
        EXPECT_STREQ(e.GetSourceFile(), "vx/qsa/osdep/IntegerToString");
        EXPECT_EQ(e.GetSourceLine(), c.line);
      }
    }
  }
}

}  // namespace
}  // namespace vx::qsa::osdep
