#include "qsa/Text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vx::qsa::text {
namespace {

TEST(TextTest, TrimmingTakesOnlyItsOwnWhiteSpaceFromBothEnds) {
  struct Case {
    std::string_view in;
    std::string_view space;   // TrimSpace
    std::string_view blanks;  // TrimBlanks
  };
  const Case cases[] = {
      {"", "", ""},
      {" \t\r\n\v\f", "", "\r\n\v\f"},
      {"  a b \t", "a b", "a b"},
      {"\ta\r\n", "a", "a\r\n"},
      {"\v x \f", "x", "\v x \f"},
      {"a", "a", "a"},
      // A NUL and a non-breaking space (UTF-8) are not ASCII white space.
      {std::string_view(" \0 ", 3), std::string_view("\0", 1), std::string_view("\0", 1)},
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimSpace(c.in), c.space) << '"' << c.in << '"';
    EXPECT_EQ(TrimBlanks(c.in), c.blanks) << '"' << c.in << '"';
  }
}

TEST(TextTest, CharacterClassesAreAsciiWhateverTheLocale) {
  // Every byte, so a neighbour of a range ('/', ':', '@', '[', '`', '{') or a byte above 0x7F
  // that a Latin-1 locale calls a letter ('\xC4', '\xE9') cannot slip in.
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool digit = b >= '0' && b <= '9';
    const bool letter = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
    EXPECT_EQ(IsAsciiDigit(c), digit) << b;
    EXPECT_EQ(IsAsciiLetter(c), letter) << b;
    EXPECT_EQ(IsAsciiAlphanumeric(c), digit || letter) << b;
    const bool tokenMark =
        b != 0 && std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    EXPECT_EQ(IsTokenCharacter(c), digit || letter || tokenMark) << b;
  }
}

TEST(TextTest, CaseFoldingTouchesAsciiLettersAlone) {
  EXPECT_EQ(ToLowerAscii("Content-TYPE: Text/HTML 09@[`{"), "content-type: text/html 09@[`{");
  // The bytes of "ÄÖ" in UTF-8 and in Latin-1 stay as they are.
  EXPECT_EQ(ToLowerAscii("\xC3\x84\xC3\x96\xC4\xD6"), "\xC3\x84\xC3\x96\xC4\xD6");
  EXPECT_EQ(ToLowerAscii(""), "");
  EXPECT_EQ(ToUpperAscii("get /Index.html 09@[`{"), "GET /INDEX.HTML 09@[`{");
  // Not the locale's rules either: a Turkish dotless or dotted i never comes out.
  EXPECT_EQ(ToUpperAscii("i\xC4\xB1\xC3\xA9"), "I\xC4\xB1\xC3\xA9");

  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"", "", true},
      {"Keep-Alive", "keep-ALIVE", true},
      {"gzip", "gzip ", false},
      {"a", "b", false},
      // '@' and '`' sit next to the letters: only A-Z fold.
      {"@", "`", false},
      {"[", "{", false},
      {"\xC3\x84", "\xC3\xA4", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualsIgnoringAsciiCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
}

TEST(TextTest, Utf8DecodingAcceptsOnlyShortestWellFormedSequences) {
  struct Case {
    std::string_view in;
    char32_t codePoint;
    std::size_t length;
    bool valid;
  };
  const Case cases[] = {
      {"A", U'A', 1, true},
      {std::string_view("\0", 1), 0, 1, true},
      {"\xC2\x80", 0x80, 2, true},
      {"\xDF\xBF", 0x7FF, 2, true},
      {"\xE0\xA0\x80", 0x800, 3, true},
      {"\xED\x9F\xBF", 0xD7FF, 3, true},
      {"\xEE\x80\x80", 0xE000, 3, true},
      {"\xEF\xBF\xBF", 0xFFFF, 3, true},
      {"\xF0\x90\x80\x80", 0x10000, 4, true},
      {"\xF4\x8F\xBF\xBFrest", 0x10FFFF, 4, true},
      // Invalid: the length is the piece that one U+FFFD stands for.
      {"\x80", kReplacementCharacter, 1, false},              // a stray continuation byte
      {"\xC0\xAF", kReplacementCharacter, 1, false},          // overlong '/'
      {"\xC1\xBF", kReplacementCharacter, 1, false},          // overlong
      {"\xE0\x9F\xBF", kReplacementCharacter, 1, false},      // overlong three-byte form
      {"\xED\xA0\x80", kReplacementCharacter, 1, false},      // a surrogate
      {"\xF0\x8F\xBF\xBF", kReplacementCharacter, 1, false},  // overlong four-byte form
      {"\xF4\x90\x80\x80", kReplacementCharacter, 1, false},  // past U+10FFFF
      {"\xF5\x80\x80\x80", kReplacementCharacter, 1, false},  // never leads
      {"\xFF", kReplacementCharacter, 1, false},
      {"\xE2\x82", kReplacementCharacter, 2, false},   // cut at the end
      {"\xE2\x82z", kReplacementCharacter, 2, false},  // cut by an ASCII byte
      {"\xF0\x9F\x98", kReplacementCharacter, 3, false},
      {"\xF0\x9F\x98\xC3", kReplacementCharacter, 3, false},
      {"", kReplacementCharacter, 0, false},
  };
  for (const Case& c : cases) {
    const Utf8Char got = DecodeUtf8(c.in);
    EXPECT_EQ(got.codePoint, c.codePoint) << testing::PrintToString(c.in);
    EXPECT_EQ(got.length, c.length) << testing::PrintToString(c.in);
    EXPECT_EQ(got.valid, c.valid) << testing::PrintToString(c.in);
    EXPECT_EQ(ValidUtf8Length(c.in), c.valid ? c.length : 0) << testing::PrintToString(c.in);
  }
}

TEST(TextTest, WholeTextIsValidUtf8OnlyWhenEverySequenceIs) {
  struct Case {
    std::string_view in;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ASCII\r\n", true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {"caf\xC3", false},
      {"\xC3\xA9\x80", false},
      {"ok\xED\xBF\xBFok", false},
      {"a\xC0\x80z", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidUtf8(c.in), c.valid) << testing::PrintToString(c.in);
  }
}

TEST(TextTest, CodePointsBecomeOneUtf16UnitOrASurrogatePair) {
  struct Case {
    char32_t codePoint;
    std::u16string_view units;
  };
  const Case cases[] = {
      {U'A', u"A"},
      {0xFFFD, u"\uFFFD"},
      {0xFFFF, u"\uFFFF"},
      {0x10000, u"\xD800\xDC00"},
      {0x1F600, u"\xD83D\xDE00"},
      {0x10FFFF, u"\xDBFF\xDFFF"},
  };
  for (const Case& c : cases) {
    char16_t units[2] = {};
    const std::size_t count = ToUtf16(c.codePoint, units);
    EXPECT_EQ(std::u16string_view(units, count), c.units)
        << std::hex << static_cast<unsigned>(c.codePoint);
  }
}

TEST(TextTest, HtmlEscapingReplacesTheFiveMarkupCharacters) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"", ""},
      {"<a href=\"x\">&'", "&lt;a href=&quot;x&quot;&gt;&amp;&#39;"},
      {"a<b>&\"c'\xC3\xA9", "a&lt;b&gt;&amp;&quot;c&#39;\xC3\xA9"},
      // Already escaped text is escaped again: the function never guesses.
      {"&amp;", "&amp;amp;"},
      {std::string_view("\0\x01\xFF", 3), std::string_view("\0\x01\xFF", 3)},
  };
  for (const Case& c : cases) {
    std::string out = "<td>";
    AppendHtmlEscaped(out, c.in);
    EXPECT_EQ(out, "<td>" + std::string(c.out)) << testing::PrintToString(c.in);
  }
}

}  // namespace
}  // namespace vx::qsa::text
