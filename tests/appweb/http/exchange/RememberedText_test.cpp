/*
 * Checks a one-slot memory of text: each Remember replaces what was held, and Is compares against
 * it. One object runs through the whole test, so the order of calls matters.
 */
#include "appweb/http/internal/exchange/RememberedText.h"

#include <gtest/gtest.h>

#include <string>

namespace appweb::http {
namespace {

TEST(RememberedTextTest, OnlyTheLastTextThatFitsIsRemembered) {
  RememberedText text;
  EXPECT_FALSE(text.Is("")) << "nothing is remembered at first, not even the empty text";
  text.Remember("example.com:8080");
  EXPECT_TRUE(text.Is("example.com:8080"));
  EXPECT_FALSE(text.Is("example.com:8081")) << "same length, one byte apart";
  EXPECT_FALSE(text.Is("example.com"));
  text.Remember("");
  EXPECT_TRUE(text.Is(""));
  EXPECT_FALSE(text.Is("example.com:8080"));

  // Exactly kMaxLength bytes still fit, so the limit is inclusive; the next text is one byte
  // longer and does not.
  const std::string longest(RememberedText::kMaxLength, 'a');
  text.Remember(longest);
  EXPECT_TRUE(text.Is(longest));
  const std::string tooLong(RememberedText::kMaxLength + 1, 'a');
  text.Remember(tooLong);
  EXPECT_FALSE(text.Is(tooLong));
  EXPECT_FALSE(text.Is(longest)) << "a text too long to keep leaves nothing remembered";
}

}  // namespace
}  // namespace appweb::http
