/*
 * Checks how the client's list of accepted codings and the codings on offer lead to a single
 * choice. ChooseCoding takes the field's text and a CodingOffer and answers identity when nothing
 * else fits; CodingName gives the token for a coding.
 */
#include "appweb/http/internal/handlers/ContentCoding.h"

#include <gtest/gtest.h>

namespace appweb::http {
namespace {

// The first flag offers gzip, the second Brotli.
constexpr CodingOffer kBoth{true, true};
constexpr CodingOffer kGzipOnly{true, false};
constexpr CodingOffer kNone{false, false};

TEST(ContentCodingTest, ChoosesByWeightThenBrotliGzipIdentity) {
  struct Case {
    const char* field;
    CodingOffer offer;
    Coding expected;
  };
  // Equal weights go to Brotli, then gzip, then identity. In "*;q=0.3, br;q=0" the star gives gzip
  // 0.3 while the explicit zero rules Brotli out. Identity wins over gzip at 0.5 when named with
  // its default weight of 1, but left unnamed it loses even to Brotli at 0.2.
  const Case cases[] = {
      {"", kBoth, Coding::kIdentity},
      {"gzip", kBoth, Coding::kGzip},
      {"gzip, br", kBoth, Coding::kBrotli},
      {"br;q=0.5, gzip", kBoth, Coding::kGzip},
      {"br;q=0.8, gzip;q=0.8", kBoth, Coding::kBrotli},
      {"gzip, br", kGzipOnly, Coding::kGzip},
      {"br", kGzipOnly, Coding::kIdentity},
      {"x-gzip", kBoth, Coding::kGzip},
      {"GZIP;Q=1.000", kBoth, Coding::kGzip},
      {"*", kBoth, Coding::kBrotli},
      {"*;q=0.3, br;q=0", kBoth, Coding::kGzip},
      {"gzip;q=0, br;q=0", kBoth, Coding::kIdentity},
      {"gzip;q=0.5, identity", kBoth, Coding::kIdentity},
      {"gzip;q=0.001, identity;q=0", kBoth, Coding::kGzip},
      {"*;q=0, gzip;q=0.1", kBoth, Coding::kGzip},
      {"identity", kBoth, Coding::kIdentity},
      {"deflate, compress", kBoth, Coding::kIdentity},
      {"gzip", kNone, Coding::kIdentity},
      // Malformed weights make the element count for nothing.
      {"gzip;q=2", kBoth, Coding::kIdentity},
      {"gzip;q=0.5555", kBoth, Coding::kIdentity},
      {"gzip;q=abc, br;q=0.2", kBoth, Coding::kBrotli},
      {" , ;q=1, gzip ;  q=0.7 ", kBoth, Coding::kGzip},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseCoding(c.field, c.offer), c.expected) << c.field;
  }
}

TEST(ContentCodingTest, NothingAcceptableFallsBackToIdentity) {
  // No coding is acceptable here, yet the call reports no failure: the caller gets the plain body
  // as its answer.
  EXPECT_EQ(ChooseCoding("identity;q=0", kBoth), Coding::kIdentity);
  EXPECT_EQ(ChooseCoding("*;q=0", kGzipOnly), Coding::kIdentity);
}

TEST(ContentCodingTest, NamesForTheField) {
  EXPECT_EQ(CodingName(Coding::kGzip), "gzip");
  EXPECT_EQ(CodingName(Coding::kBrotli), "br");
  // Identity has an empty name, as there is no token to send for it.
  EXPECT_EQ(CodingName(Coding::kIdentity), "");
}

}  // namespace
}  // namespace appweb::http
