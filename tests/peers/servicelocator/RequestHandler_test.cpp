#include "peers/servicelocator/RequestHandler.h"

#include <gtest/gtest.h>

#include <string>

namespace servicelocatord {
namespace {

TEST(Unescape, DecodesEscapesAndRejectsBrokenOnes) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {"abc", "abc"},
      {"a%2Fb%20c", "a/b c"},
      {"%e9%C3", "\xE9\xC3"},
      {"100%", std::nullopt},
      {"%4", std::nullopt},
      {"%G0", std::nullopt},
      {"%00", std::nullopt},
      {"a\x01"
       "b",
       std::nullopt},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Unescape(c.in), c.out) << c.in;
}

TEST(Printable, EscapesWhatCouldForgeALogLine) {
  EXPECT_EQ(Printable("a b/c"), "a b/c");
  EXPECT_EQ(Printable("x\r\nforged \"line\"\\\xE9"), "x\\x0D\\x0Aforged \\x22line\\x22\\x5C\\xE9");
}

TEST(HandleRequest, PublishLookupAndDeleteTree) {
  ServiceTree tree(100);
  const std::string value = "HTTP/1.0 200 OK\r\nContent-Length: 14\r\n\r\nMapping=8080\r\n";
  const Reply published = HandleRequest(
      tree,
      "GET publish?a%2Fb%2Fhttp=HTTP%2F1%2E0%20200%20OK%0D%0AContent%2DLength%3A%2014%0D%0A"
      "%0D%0AMapping%3D8080%0D%0A HTTP/1.0");
  EXPECT_EQ(published.status, 200);
  EXPECT_EQ(published.bytes.rfind("HTTP/1.0 200 ", 0), 0u);
  EXPECT_EQ(tree.Lookup("a/b/http"), value);

  // The value comes back exactly as published, through either spelling of the name.
  for (const char* get :
       {"GET /a/b/http HTTP/1.0", "GET /a%2Fb%2Fhttp HTTP/1.1", "GET a/b/http HTTP/1.0"}) {
    const Reply found = HandleRequest(tree, get);
    EXPECT_EQ(found.status, 200) << get;
    EXPECT_EQ(found.bytes, value) << get;
  }
  EXPECT_EQ(HandleRequest(tree, "GET /a/b HTTP/1.0").status, 404);
  EXPECT_EQ(HandleRequest(tree, "GET /publish?x%2Fy=v HTTP/1.0").status, 200);
  EXPECT_EQ(tree.Lookup("x/y"), "v");

  const Reply deleted = HandleRequest(tree, "GET deletetree?a%2Fb HTTP/1.0\r\nHost: x");
  EXPECT_EQ(deleted.status, 200);
  EXPECT_FALSE(tree.Lookup("a/b/http"));
  EXPECT_EQ(tree.size(), 1u);
}

TEST(HandleRequest, MalformedRequestsGet400AndChangeNothing) {
  ServiceTree tree(100);
  ASSERT_TRUE(tree.Publish("keep/me", "v"));
  const char* requests[] = {
      "",
      "GET",
      "GET publish?a=b",
      "POST publish?a=b HTTP/1.0",
      "GET publish?a=b HTTP/2.0",
      "GET publish?a=b FTP/1.0",
      "GET publish?a%2=b HTTP/1.0",
      "GET publish?a=%zz HTTP/1.0",
      "GET publish?a HTTP/1.0",
      "GET publish?=b HTTP/1.0",
      "GET publish?a%00b=c HTTP/1.0",
      "GET publish?a b=c HTTP/1.0",
      "GET deletetree? HTTP/1.0",
      "GET deletetree?keep%2 HTTP/1.0",
      "GET other?keep HTTP/1.0",
      "GET /a%ZZ HTTP/1.0",
      "\x16\x03\x01\x02\x00\x01\x00\x01\xFC\x03\x03",
  };
  for (const char* request : requests) {
    const Reply reply = HandleRequest(tree, request);
    EXPECT_EQ(reply.status, 400) << Printable(request);
    EXPECT_EQ(reply.bytes.rfind("HTTP/1.0 400 ", 0), 0u) << Printable(request);
    for (const char c : reply.summary) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << reply.summary;
  }
  EXPECT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree.Lookup("keep/me"), "v");
  EXPECT_EQ(OversizeReply().status, 400);
}

TEST(HandleRequest, RootListsEntriesWithEscapedNames) {
  ServiceTree tree(100);
  ASSERT_TRUE(tree.Publish("a/<script>&", "HTTP/1.0 200 OK\r\n\r\nMapping=443\r\n"));
  const Reply list = HandleRequest(tree, "GET / HTTP/1.0");
  EXPECT_EQ(list.status, 200);
  EXPECT_NE(list.bytes.find("Content-Type: text/html"), std::string::npos);
  EXPECT_NE(list.bytes.find("<td>a/&lt;script&gt;&amp;</td><td>443</td>"), std::string::npos);
  EXPECT_EQ(list.bytes.find("<script>"), std::string::npos);
}

TEST(HandleRequest, FullTreeAnswers503) {
  ServiceTree tree(1);
  EXPECT_EQ(HandleRequest(tree, "GET publish?a=1 HTTP/1.0").status, 200);
  EXPECT_EQ(HandleRequest(tree, "GET publish?b=1 HTTP/1.0").status, 503);
  EXPECT_EQ(HandleRequest(tree, "GET publish?a=2 HTTP/1.0").status, 200);
}

}  // namespace
}  // namespace servicelocatord
