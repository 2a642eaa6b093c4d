/*
 * Checks the text layer of the authentication headers: splitting off the scheme, reading the
 * parameter list, decoding Base64 and quoting values. The functions are called on literals and
 * share no state. Malformed input is expected to come back as an empty or false result, not as a
 * partial one.
 */
#include "appweb/auth/internal/AuthHeader.h"

#include <gtest/gtest.h>

namespace appweb::auth {
namespace {

TEST(AuthHeaderTest, ParamsAreReadWithQuotesAndEscapes) {
  // Realm is found as "realm", so names match whatever their case. The empty element between the
  // two commas adds nothing, and the comma inside the quoted uri does not split it, which leaves
  // five parameters.
  auto params = ParseAuthParams(
      R"(username="Mufasa", Realm="a \"b\" \\c",nc=00000001 ,, qop=auth, uri="/a?b=c,d")");
  ASSERT_TRUE(params);
  ASSERT_EQ(params->size(), 5u);
  EXPECT_EQ(*FindParam(*params, "username"), "Mufasa");
  EXPECT_EQ(*FindParam(*params, "realm"), R"(a "b" \c)");
  EXPECT_EQ(*FindParam(*params, "nc"), "00000001");
  EXPECT_EQ(*FindParam(*params, "uri"), "/a?b=c,d");
  EXPECT_EQ(FindParam(*params, "cnonce"), nullptr);
}

TEST(AuthHeaderTest, MalformedParamListsAreRefused) {
  for (const char* text : {
           "username",         // no value
           "username=",        // empty token
           "username=\"open",  // unclosed quote
           "a=1 b=2",          // no comma
           "a=1, a=2",         // a parameter twice
           "a=\"x\x01y\"",     // control character
           "=1",               // no name
       }) {
    EXPECT_FALSE(ParseAuthParams(text)) << text;
  }
  EXPECT_TRUE(ParseAuthParams(""));
}

TEST(AuthHeaderTest, SchemeIsSplitFromTheRest) {
  std::string_view scheme;
  std::string_view rest;
  ASSERT_TRUE(SplitScheme("Basic  dXNlcjpwYXNz  ", scheme, rest));
  EXPECT_EQ(scheme, "Basic");
  EXPECT_EQ(rest, "dXNlcjpwYXNz");
  EXPECT_FALSE(SplitScheme("", scheme, rest));
  EXPECT_FALSE(SplitScheme("Ba\"sic x", scheme, rest));
}

TEST(AuthHeaderTest, Base64DecodesStrictly) {
  struct Case {
    std::string_view text;
    std::optional<std::string> bytes;
  };
  // Four characters carry three bytes; "==" leaves one byte and "=" leaves two. Padding may stand
  // only at the very end, so "YQ=a" and two padded groups in a row are refused.
  const Case cases[] = {
      {"dXNlcjpwYXNz", "user:pass"},
      {"YQ==", "a"},
      {"YWI=", "ab"},
      {"", ""},
      {"YQ=", std::nullopt},
      {"Y===", std::nullopt},
      {"YQ=a", std::nullopt},
      {"YW=I", std::nullopt},
      {"dXNl cjpw", std::nullopt},
      {"YQ==YQ==", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeBase64(c.text), c.bytes) << c.text;
}

TEST(AuthHeaderTest, QuoteEscapesQuotesAndBackslashes) {
  EXPECT_EQ(Quote(R"(a"b\c)"), R"("a\"b\\c")");
}

}  // namespace
}  // namespace appweb::auth
