/*
 * Pins down the exact bytes of the published value and of the requests that carry it. The value is
 * itself a complete HTTP response with the port in its body; the publish request escapes it and
 * the name, while the delete request escapes just a path.
 */
#include "servicelocator/internal/Request.h"

#include <gtest/gtest.h>

#include <string>

namespace vx::servicelocator {

namespace {

std::string ValueFor(std::uint16_t port) {
  char value[kPublishedValueSize];
  const std::size_t length = FormatPublishedValue(port, value);
  return std::string(value, length);
}

TEST(PublishedValue, IsAFullResponseCarryingThePort) {
  const std::string expected =
      "HTTP/1.0 200 OK\r\nServer: Service Locator\r\nPragma: no-cache\r\nConnection: Close\r\n"
      "Content-Length: 14\r\nContent-Type: text/html\r\n\r\nMapping=8080\r\n";
  EXPECT_EQ(ValueFor(8080), expected);
  EXPECT_EQ(ValueFor(8080).size(), 140u);
  // The body is "Mapping=", the port and a line end: 8 + 1 + 2 = 11 bytes for port 1 against 14
  // for 8080. Content-Length keeps two digits, so the total drops by three as well.
  EXPECT_EQ(ValueFor(1).size(), 137u);
  EXPECT_NE(ValueFor(1).find("Content-Length: 11\r\n"), std::string::npos);
  EXPECT_EQ(ValueFor(1).substr(122), "\r\n\r\nMapping=1\r\n");
  EXPECT_EQ(ValueFor(65535).size(), 141u);
  // Strictly less, so the longest port still leaves room for a terminator.
  EXPECT_LT(ValueFor(65535).size(), kPublishedValueSize);
}

TEST(Requests, AreTheExactBytesOnTheWire) {
  const MallocText publish = BuildPublishRequest("a/b c", 80);
  ASSERT_TRUE(publish);
  const std::string expectedPublish =
      "GET publish?a%2Fb%20c=HTTP%2F1%2E0%20200%20OK%0D%0AServer%3A%20Service%20Locator%0D%0A"
      "Pragma%3A%20no%2Dcache%0D%0AConnection%3A%20Close%0D%0AContent%2DLength%3A%2012%0D%0A"
      "Content%2DType%3A%20text%2Fhtml%0D%0A%0D%0AMapping%3D80%0D%0A HTTP/1.0\r\n\r\n";
  EXPECT_EQ(publish.get(), expectedPublish);

  const MallocText remove = BuildDeleteTreeRequest("Vextron/Web Servers/X");
  ASSERT_TRUE(remove);
  EXPECT_STREQ(remove.get(), "GET deletetree?Vextron%2FWeb%20Servers%2FX HTTP/1.0\r\n\r\n");
}

TEST(Requests, RoomForTheLongestEscapedTexts) {
  // Every byte of this name escapes to three; the buffer must still hold the whole request.
  const std::string name(1000, '.');
  const MallocText publish = BuildPublishRequest(name.c_str(), 65535);
  ASSERT_TRUE(publish);
  std::size_t valueLength = 0;
  ASSERT_TRUE(EscapeText(ValueFor(65535).c_str(), valueLength));
  const std::string text = publish.get();
  // The parts are "GET publish?" (12), the name at three bytes for each of 1000 dots, "=" (1), the
  // escaped value and the closing " HTTP/1.0" with two line ends (13).
  EXPECT_EQ(text.size(), 12u + 3000u + 1u + valueLength + 13u);
  EXPECT_EQ(text.compare(text.size() - 13, 13, " HTTP/1.0\r\n\r\n"), 0);
}

TEST(DropLeadingSlash, DropsExactlyOne) {
  EXPECT_STREQ(DropLeadingSlash("/x/y"), "x/y");
  EXPECT_STREQ(DropLeadingSlash("x/y"), "x/y");
  EXPECT_STREQ(DropLeadingSlash("//x"), "/x");
  EXPECT_STREQ(DropLeadingSlash(""), "");
}

}  // namespace

}  // namespace vx::servicelocator
