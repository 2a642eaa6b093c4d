#include "peers/servicelocator/TextEscape.h"

#include <gtest/gtest.h>

#include <string>

namespace servicelocatord {
namespace {

TEST(AppendJsonString, AlwaysValidJsonWhateverTheBytes) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Replacement goes byte by byte: the cut sequence E2 82 gives two U+FFFD, and the four bytes of
  // F4 90 80 80 give four.
  const Case cases[] = {
      {"", R"("")"},
      {"Vextron/Web Servers/x", R"("Vextron/Web Servers/x")"},
      {"q\"b\\s", R"("q\"b\\s")"},
      {"\r\n\t\b\f\x01\x1F\x7F", R"("\r\n\t\b\f\u0001\u001f\u007f")"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      // Not UTF-8: a stray continuation byte, a cut sequence, overlong forms, a surrogate, a
      // code point past U+10FFFF, and bytes that never lead a sequence.
      {"a\x80z", "\"a\xEF\xBF\xBDz\""},
      {"\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xE0\x80\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xFF\xF5", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendJsonString(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
    EXPECT_LE(out.size(), 2 + c.in.size() * kMaxEscapedBytesPerByte) << c.in;
  }
}

}  // namespace
}  // namespace servicelocatord
