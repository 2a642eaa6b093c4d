/*
 * Checks both ends of the Digest exchange, the challenges sent and the responses parsed and
 * recomputed, and the decoding of Basic credentials. For Digest, ParseDigest reads the header,
 * DigestSecret hashes user, realm and password, and ExpectedDigest combines that secret with the
 * parsed fields and the request method. The result must equal the response the client sent.
 */
#include "appweb/auth/internal/DigestScheme.h"

#include <gtest/gtest.h>

#include "appweb/auth/internal/BasicScheme.h"

namespace appweb::auth {
namespace {

// The worked examples of RFC 7616 section 3.9.1.
TEST(DigestSchemeTest, ResponsesMatchThePublishedExamples) {
  struct Case {
    const char* algorithm;
    DigestAlgorithm id;
    const char* response;
  };
  const Case cases[] = {
      {"MD5", DigestAlgorithm::kMd5, "8ca523f5e9506fed4657c9700eebdbec"},
      {"SHA-256", DigestAlgorithm::kSha256,
       "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
  };
  for (const Case& c : cases) {
    // The header is the same for both algorithms except for the algorithm name and the response,
    // so a mismatch points to the hashing. The opaque parameter must not make the parse fail.
    std::string header = std::string("username=\"Mufasa\", realm=\"http-auth@example.org\", ") +
                         "uri=\"/dir/index.html\", algorithm=" + c.algorithm +
                         ", nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", nc=00000001, "
                         "cnonce=\"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ\", qop=auth, "
                         "response=\"" +
                         c.response + "\", opaque=\"x\"";
    std::optional<DigestResponse> digest = ParseDigest(header);
    ASSERT_TRUE(digest) << c.algorithm;
    EXPECT_EQ(digest->algorithm, c.id);
    EXPECT_EQ(digest->count, 1u);
    std::string secret = DigestSecret(c.id, "Mufasa", "http-auth@example.org", "Circle of Life");
    EXPECT_EQ(ExpectedDigest(*digest, secret, "GET"), c.response) << c.algorithm;
    // The method is hashed into the response, so one computed for GET must not pass for POST.
    EXPECT_NE(ExpectedDigest(*digest, secret, "POST"), c.response) << c.algorithm;
  }
}

TEST(DigestSchemeTest, WhatTheServerDoesNotOfferIsRefused) {
  // The base lacks qop and nc, and each text below completes it with something the parser must
  // refuse. The accepted case after the loop shows that the base itself is not the reason.
  const std::string base =
      "username=\"u\", realm=\"r\", uri=\"/\", nonce=\"n\", cnonce=\"c\", response=\"ab\"";
  const char* refused[] = {
      "",                                             // no qop, nc
      ", qop=auth-int, nc=00000001",                  // integrity protection
      ", qop=auth, nc=1",                             // nc is eight digits
      ", qop=auth, nc=00000000",                      // counts start at 1
      ", qop=auth, nc=0000000g",                      //
      ", qop=auth, nc=00000001, algorithm=MD5-sess",  // session variants
      ", qop=auth, nc=00000001, algorithm=SHA-512-256",
      ", qop=auth, nc=00000001, userhash=true",
  };
  for (const char* extra : refused) EXPECT_FALSE(ParseDigest(base + extra)) << extra;
  // The count is hexadecimal, and upper-case digits are accepted: 0000000A is 10.
  EXPECT_TRUE(ParseDigest(base + ", qop=auth, nc=0000000A"));
  EXPECT_FALSE(
      ParseDigest("realm=\"r\", uri=\"/\", nonce=\"n\", cnonce=\"c\", response=\"ab\", "
                  "qop=auth, nc=00000001"))
      << "no username";
}

TEST(DigestSchemeTest, ChallengesOfferBothAlgorithmsAndSayStale) {
  // SHA-256 comes first in the list and MD5 second, and quotes in the realm are escaped so that
  // they cannot end the quoted string early.
  auto fresh = DigestChallenges("a \"b\"", "n1", false);
  ASSERT_EQ(fresh.size(), 2u);
  EXPECT_EQ(fresh[0], R"(Digest realm="a \"b\"", qop="auth", algorithm=SHA-256, nonce="n1")");
  EXPECT_NE(fresh[1].find("algorithm=MD5"), std::string::npos);
  for (const auto& challenge : DigestChallenges("r", "n2", true))
    EXPECT_NE(challenge.find("stale=true"), std::string::npos);
  // With the last flag set, the MD5 challenge is the only one left.
  auto md5Only = DigestChallenges("r", "n3", false, false, true);
  ASSERT_EQ(md5Only.size(), 1u);
  EXPECT_NE(md5Only[0].find("algorithm=MD5"), std::string::npos);
}

TEST(BasicSchemeTest, CredentialsAreDecodedAndChecked) {
  // The split is at the first colon, so a password may contain colons: "joe:se:cret" gives user
  // "joe" and password "se:cret".
  auto credentials = DecodeBasic("am7bPjXyNoCjIHK=");  // joe:se:cret
  ASSERT_TRUE(credentials);
  EXPECT_EQ(credentials->user, "joe");
  EXPECT_EQ(credentials->password, "se:cret");
  EXPECT_FALSE(DecodeBasic("am9l"));          // "joe": no colon
  EXPECT_FALSE(DecodeBasic("am9lOgpzZWM="));  // a newline
  EXPECT_FALSE(DecodeBasic("not base64"));
  EXPECT_EQ(BasicChallenge("Staff"), R"(Basic realm="Staff", charset="UTF-8")");
}

}  // namespace
}  // namespace appweb::auth
