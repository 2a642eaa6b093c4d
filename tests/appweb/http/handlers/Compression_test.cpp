/*
 * Compresses text with both codings and expands it again with the test helpers to show that
 * nothing is lost, then checks which media types count as compressible. CompressBody writes to its
 * last argument and returns whether it succeeded; IsCompressibleType weighs a type against the
 * kinds it knows and those listed in a CompressRule.
 */
#include "appweb/http/internal/handlers/Compression.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/Decompress.h"

namespace appweb::http {
namespace {

using webhost::testing::Gunzip;
using webhost::testing::Unbrotli;

TEST(CompressionTest, BodiesRoundTripAtEveryLevel) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "body { margin: " + std::to_string(i % 7) + "px; }\n";
  // The step of 4 visits levels 1, 5 and 9.
  for (int level = 1; level <= 9; level += 4) {
    std::string gz;
    std::string br;
    ASSERT_TRUE(CompressBody(Coding::kGzip, level, text, gz));
    ASSERT_TRUE(CompressBody(Coding::kBrotli, level, text, br));
    EXPECT_LT(gz.size(), text.size() / 4) << level;
    EXPECT_LT(br.size(), text.size() / 4) << level;
    EXPECT_EQ(Gunzip(gz).value_or(""), text) << level;
    EXPECT_EQ(Unbrotli(br).value_or(""), text) << level;
  }
  std::string empty;
  ASSERT_TRUE(CompressBody(Coding::kGzip, 6, "", empty));
  // Compared with an optional instead of through value_or(""), which would make a failed expansion
  // look like a valid stream of no text.
  EXPECT_EQ(Gunzip(empty), std::optional<std::string>(""));
  std::string none;
  // Identity has nothing to compress with, so the call must report failure.
  EXPECT_FALSE(CompressBody(Coding::kIdentity, 6, text, none));
}

TEST(CompressionTest, TextLikeTypesAndNamedOnesAreCompressible) {
  CompressRule rule;
  rule.types = {"application/x-extra"};
  struct Case {
    const char* type;
    bool compressible;
  };
  // Letter case and parameters after the semicolon do not matter, the +json and +xml endings
  // count, and a bare "text/" with no subtype does not.
  const Case cases[] = {
      {"text/css", true},
      {"TEXT/plain; charset=utf-8", true},
      {"application/javascript", true},
      {"application/json", true},
      {"application/ld+json", true},
      {"application/xml", true},
      {"application/atom+xml", true},
      {"image/svg+xml", true},
      {"application/x-extra", true},
      {"application/X-Extra ; q=1", true},
      {"image/png", false},
      {"application/octet-stream", false},
      {"application/gzip", false},
      {"text/", false},
      {"video/mp4", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsCompressibleType(c.type, rule), c.compressible) << c.type;
}

}  // namespace
}  // namespace appweb::http
