/*
 * Checks that EscapeText copies ASCII letters and digits and turns every other byte into a percent
 * sign and two upper-case hex digits, reporting the length of the result through its second
 * argument.
 */
#include "servicelocator/internal/Escape.h"

#include <gtest/gtest.h>

#include <string>

namespace vx::servicelocator {

namespace {

TEST(EscapeText, KeepsOnlyAsciiLettersAndDigits) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"AZaz09", "AZaz09"},
      {"a/b c", "a%2Fb%20c"},
      {"./-_%", "%2E%2F%2D%5F%25"},
      {"\r\n", "%0D%0A"},
      {"=?&+", "%3D%3F%26%2B"},
      {"caf\xE9", "caf%E9"},
      {"\xC3\xFF\x7F\x01", "%C3%FF%7F%01"},
  };
  for (const Case& c : cases) {
    // No expected text is 99 long, so a length that the call left unset would fail.
    std::size_t length = 99;
    const MallocText escaped = EscapeText(c.in.c_str(), length);
    ASSERT_TRUE(escaped) << c.in;
    EXPECT_EQ(escaped.get(), c.out) << c.in;
    EXPECT_EQ(length, c.out.size()) << c.in;
  }
}

TEST(EscapeText, EveryNonAlnumByteTakesThreeBytes) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  std::size_t length = 0;
  const MallocText escaped = EscapeText(all.c_str(), length);
  ASSERT_TRUE(escaped);
  // Of the 255 byte values 1 to 255, 62 are letters or digits and 193 take three bytes, giving 62
  // + 579 = 641. Zero is left out because it ends a C string.
  EXPECT_EQ(length, 62u + 3u * (255u - 62u));
  const std::string text = escaped.get();
  // Upper-case hex only: no lower-case letter appears after a percent sign.
  for (std::size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + 1)) {
    ASSERT_LT(at + 2, text.size());
    for (const char digit : {text[at + 1], text[at + 2]}) {
      EXPECT_TRUE((digit >= '0' && digit <= '9') || (digit >= 'A' && digit <= 'F')) << text;
    }
  }
}

}  // namespace

}  // namespace vx::servicelocator
