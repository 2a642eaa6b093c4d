/*
 * Checks two lookups on response field names: StaticWireName, which matches exact spellings only,
 * and IsReservedOnHttp2, which ignores case. Swapping their matching rules would break either
 * test.
 */
#include "appweb/http/internal/transport/Http2ResponseFields.h"

#include <gtest/gtest.h>

#include <string>

namespace appweb::http {
namespace {

TEST(Http2ResponseFieldsTest, TheEnginesSpellingsHaveStaticLowerCaseNames) {
  struct Case {
    std::string name;
    std::string wire;  // empty: none
  };
  // "Etag" differs from "ETag" in one letter's case and "Dates" extends "Date", so a match by
  // prefix or without regard to case would fail. An empty result means no static name, for the
  // empty input too.
  const Case cases[] = {
      {"Date", "date"},
      {"ETag", "etag"},
      {"Server", "server"},
      {"Content-Type", "content-type"},
      {"Last-Modified", "last-modified"},
      {"Accept-Ranges", "accept-ranges"},
      {"Cache-Control", "cache-control"},
      {"Content-Range", "content-range"},
      {"Content-Encoding", "content-encoding"},
      {"WWW-Authenticate", "www-authenticate"},
      {"Retry-After", "retry-after"},
      {"Location", "location"},
      // Other spellings and names are libnghttp2's to lower: no static name.
      {"content-type", ""},
      {"CONTENT-TYPE", ""},
      {"Etag", ""},
      {"X-Frame-Options", ""},
      {"Dates", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StaticWireName(c.name), c.wire) << c.name;
  }
}

TEST(Http2ResponseFieldsTest, ConnectionFieldsAndTheLengthAreReservedInAnyCase) {
  for (const char* name : {"Connection", "keep-alive", "Proxy-Connection", "TRANSFER-ENCODING",
                           "Upgrade", "Content-Length", "content-length"}) {
    EXPECT_TRUE(IsReservedOnHttp2(name)) << name;
  }
  // Near misses: "Connections" and "Upgrade-Insecure-Requests" begin with reserved names and
  // "x-connection" ends with one, so only whole names may match.
  for (const char* name :
       {"Content-Type", "Connections", "Upgrade-Insecure-Requests", "Date", "x-connection", ""}) {
    EXPECT_FALSE(IsReservedOnHttp2(name)) << name;
  }
}

}  // namespace
}  // namespace appweb::http
