/*
 * Checks the conversion of UTF-16 to a narrow code page, where an empty page name means UTF-8
 * here. Convert() goes through the two-step protocol that callers use: one call without a buffer
 * to count, then one that writes into a buffer of that size. The remaining tests cover replacement
 * of what cannot be converted, and the error raised for each kind of bad argument.
 */
#include "qsa/osdep/WideToAnsi.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "qsa/Exception.h"
#include "qsa/osdep/OSError.h"

namespace vx::qsa::osdep {
namespace {

std::string Convert(std::u16string_view text, const char* code_page) {
  std::size_t count = WideToAnsi(text.data(), text.data() + text.size(), code_page);
  std::string out(count, '#');
  // The end pointer goes in as the limit of the buffer and comes back as the end of the written
  // text.
  char* end = out.data() + out.size();
  EXPECT_EQ(WideToAnsi(text.data(), text.data() + text.size(), code_page, out.data(), end), count);
  EXPECT_EQ(end, out.data() + count);
  return out;
}

TEST(WideToAnsiTest, Utf8AnsiCodePage) {
  EXPECT_EQ(Convert(u"plain", ""), "plain");
  EXPECT_EQ(Convert(u"caf\u00E9 \u20AC \U0001F600", ""),
            "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80");
  // Unpaired surrogates are invalid input.
  EXPECT_EQ(Convert(u"a\xD800z", ""), "a\xEF\xBF\xBDz");
  // A low unit before a high one is not a pair, so each is replaced separately.
  EXPECT_EQ(Convert(u"\xDC00\xD800", ""), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(WideToAnsiTest, UnrepresentableCharactersBecomeQuestionMarks) {
  EXPECT_EQ(Convert(u"caf\u00E9", "US-ASCII"), "caf?");
  // A surrogate pair is one character and gives one question mark, not two.
  EXPECT_EQ(Convert(u"\U0001F600!", "US-ASCII"), "?!");
  EXPECT_EQ(Convert(u"\u65E5\u672C", "cp932"), "\x93\xFA\x96\x7B");
  EXPECT_EQ(Convert(u"x\U0001F600y", "cp932"), "x?y");
  // The literal is split because a hex escape takes every hex digit that follows, and the b would
  // become part of it.
  EXPECT_EQ(Convert(u"a\xD800"
                    u"b\xDC00",
                    "cp932"),
            "a?b?");
  EXPECT_EQ(Convert(u"end\xD83D", "US-ASCII"), "end?");
}

void ExpectWinErrorAt(std::int32_t line, int native, auto f) {
  try {
    f();
    ADD_FAILURE() << "no exception";
  } catch (const WinError& e) {
    EXPECT_STREQ(e.GetSourceFile(), "vx/qsa/osdep/WideToAnsi");
    EXPECT_EQ(e.GetSourceLine(), line);
    EXPECT_EQ(e.GetNativeErrorCode(), native);
  }
}

TEST(WideToAnsiTest, FailuresThrowWinError) {
  const char16_t text[] = u"\u00E9\u00E9";
  char out[4] = {};
  // The end lies before the start, which is refused even when only counting.
  ExpectWinErrorAt(141, EINVAL, [&] { WideToAnsi(text + 1, text, ""); });
  ExpectWinErrorAt(168, ENOBUFS, [&] {
    char* end = out + 3;  // the two characters need 4 bytes
    WideToAnsi(text, text + 2, "", out, end);
  });
  // Code page names are matched strictly: "US-ASCII" is known, "ascii" is not.
  EXPECT_THROW(WideToAnsi(text, text + 1, "ascii"), exception::InvalidLocale);
}

TEST(WideToAnsiTest, EmptyInputNeedsNoConversion) {
  const char16_t text[] = u"x";
  char out[1];
  char* end = out + 1;
  EXPECT_EQ(WideToAnsi(text, text, ""), 0u);
  EXPECT_EQ(WideToAnsi(text, text, "US-ASCII", out, end), 0u);
  // The end pointer moves back to the start of the buffer, which shows that nothing was written.
  EXPECT_EQ(end, out);
}

}  // namespace
}  // namespace vx::qsa::osdep
