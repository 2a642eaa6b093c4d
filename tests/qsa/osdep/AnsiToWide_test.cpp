/*
 * Exercises the narrow-to-UTF-16 conversion for the three code page names it accepts: "",
 * "US-ASCII" and "cp932". The conversion has two forms: one only counts the UTF-16 units needed,
 * the other fills a caller's buffer and reports where it stopped. The helper runs both in that
 * order and checks that they agree, so each table row tests counting and filling at once. The
 * remaining tests cover empty ranges and the three ways to fail: unknown name, native error and
 * excessive length.
 */
#include "qsa/osdep/AnsiToWide.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include "qsa/Exception.h"
#include "qsa/osdep/OSError.h"

namespace vx::qsa::osdep {
namespace {

// The first call has no output and returns the count; the second gets exactly that much room.
// `end` goes in as the limit and comes back one past the last unit written, so a short fill would
// show even if the returned count were right.
std::u16string Convert(std::string_view text, const char* code_page) {
  std::size_t count = AnsiToWide(text.data(), text.data() + text.size(), code_page);
  std::u16string out(count, u'#');
  char16_t* end = out.data() + out.size();
  EXPECT_EQ(AnsiToWide(text.data(), text.data() + text.size(), code_page, out.data(), end), count);
  EXPECT_EQ(end, out.data() + count);
  return out;
}

struct Case {
  std::string_view narrow;
  std::u16string_view wide;
};

TEST(AnsiToWideTest, Utf8AnsiCodePage) {
  const Case cases[] = {
      {"plain", u"plain"},
      {"caf\xC3\xA9", u"caf\u00E9"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {std::string_view("a\0b", 3), std::u16string_view(u"a\0b", 3)},
      // Ill-formed input: one U+FFFD per longest valid prefix or stray byte.
      {"\x80", u"\uFFFD"},
      {"a\xC3", u"a\uFFFD"},
      {"\xE2\x82", u"\uFFFD"},
      {"\xE2\x82\x41", u"\uFFFDA"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xF0\x9F\x98", u"\uFFFD"},
      {"\xFF\xFE", u"\uFFFD\uFFFD"},
  };
  // Counts are in UTF-16 units, not characters: the four bytes of U+1F600 give 2 units, the three
  // bytes of U+20AC give 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.narrow)));
    EXPECT_EQ(Convert(c.narrow, ""), c.wide);
  }
}

TEST(AnsiToWideTest, AsciiAndShiftJis) {
  EXPECT_EQ(Convert("abc", "US-ASCII"), u"abc");
  EXPECT_EQ(Convert("a\xE9z", "US-ASCII"), u"a\uFFFDz");
  EXPECT_EQ(Convert("\x93\xFA\x96\x7B", "cp932"), u"\u65E5\u672C");
  EXPECT_EQ(Convert("\xB1x", "cp932"), u"\uFF71x");
  // 0x93 is a lead byte; with no trail byte after it, it becomes one U+FFFD.
  EXPECT_EQ(Convert("ab\x93", "cp932"), u"ab\uFFFD");
}

TEST(AnsiToWideTest, EmptyInputNeedsNoConversion) {
  const char text[] = "x";
  char16_t out[1];
  char16_t* end = out + 1;
  EXPECT_EQ(AnsiToWide(text, text, ""), 0u);
  EXPECT_EQ(AnsiToWide(text, text, "cp932", out, end), 0u);
  EXPECT_EQ(end, out);
  // The name is checked even when there is nothing to convert, and its case matters.
  EXPECT_THROW(AnsiToWide(text, text, "CP932"), exception::InvalidLocale);
}

void ExpectWinErrorAt(std::int32_t line, int native, auto f) {
  try {
    f();
    ADD_FAILURE() << "no exception";
  } catch (const WinError& e) {
    EXPECT_STREQ(e.GetSourceFile(), "vx/qsa/osdep/AnsiToWide");
    EXPECT_EQ(e.GetSourceLine(), line);
    EXPECT_EQ(e.GetNativeErrorCode(), native);
  }
}

TEST(AnsiToWideTest, FailuresThrowWinError) {
  const char text[] = "abcdef";
  char16_t out[8] = {};
  ExpectWinErrorAt(136, EINVAL, [&] { AnsiToWide(text + 3, text, ""); });
  ExpectWinErrorAt(167, ENOBUFS, [&] {
    char16_t* end = out + 5;
    AnsiToWide(text, text + 6, "", out, end);
  });
  ExpectWinErrorAt(167, ENOBUFS, [&] {
    char16_t* end = out;
    AnsiToWide(text, text + 1, "US-ASCII", out, end);
  });
  ExpectWinErrorAt(167, ENOBUFS, [&] {
    // A null buffer with a null end still asks for a fill, with room for 0 units, so it fails
    // instead of counting.
    char16_t* end = nullptr;
    AnsiToWide(text, text + 1, "", nullptr, end);
  });
  EXPECT_EQ(out[6], u'\0');  // nothing written past the room given
}

TEST(AnsiToWideTest, InputBeyond32BitsIsOutOfRange) {
  const char text[] = "a";
  // Never read: the length check comes first.
  auto* far = reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(text) + 0x80000000u);
  // The distance is 2147483648, one more than a signed 32-bit length can hold.
  try {
    AnsiToWide(text, far, "");
    ADD_FAILURE() << "no exception";
  } catch (const exception::OutOfRange& e) {
    EXPECT_STREQ(e.GetSourceFile(), "vx/qsa/NumericCast");
    EXPECT_EQ(e.GetSourceLine(), 67);
  }
}

}  // namespace
}  // namespace vx::qsa::osdep
