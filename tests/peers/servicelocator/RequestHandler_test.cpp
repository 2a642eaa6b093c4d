/*
 * Drives the request handler in-process, with no sockets: a test fills a ServiceTree, passes a
 * request head as text and checks the Reply as well as what the tree holds afterwards. The tree is
 * the sole state carried from one request to the next, so tests that expect a refusal seed an
 * entry first and then show that it survived. List replies carry a format instead of a finished
 * page, so their text has to be rendered from the tree in a second step. The two text helpers for
 * decoding and log output are tested on their own first.
 */
#include "peers/servicelocator/RequestHandler.h"

#include "peers/servicelocator/RequestHead.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace servicelocatord {
namespace {

constexpr char kLocalAddress[] = "127.0.0.1";

Reply Handle(ServiceTree& tree, std::string_view head, RequestLimits limits = {}) {
  return HandleRequest(tree, head, limits, kLocalAddress);
}

// Copies the entries out, so two snapshots can be compared by value after further requests have
// run against the tree.
std::vector<std::pair<std::string, std::string>> Snapshot(const ServiceTree& tree) {
  std::vector<std::pair<std::string, std::string>> entries;
  // The null start name begins the walk at the first entry, and returning true keeps it going.
  tree.VisitAfter(nullptr, [&](const std::string& name, const std::string& value) {
    entries.emplace_back(name, value);
    return true;
  });
  return entries;
}

// The whole response to a list request, as the connection would carry it.
std::string Rendered(const ServiceTree& tree, const Reply& reply) {
  if (!reply.listing) return reply.bytes;
  // The reply holds just the format, so the page shows the tree as it is now, not as it was when
  // the request was handled.
  Listing listing(*reply.listing);
  std::string out;
  while (listing.NextPiece(tree, out)) {
  }
  return out;
}

TEST(Unescape, DecodesEscapesAndRejectsBrokenOnes) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // Hex digits work in either case, while a cut-off escape (100% or %4) fails the whole string.
  // %00 is valid hex but still refused, as is a raw control byte. The literal with \x01 is split
  // because the b after it would otherwise be read as a further hex digit.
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
  // Quotes and backslashes are escaped along with control and high bytes, so a literal \x0D in the
  // input cannot pass for an escaped carriage return.
  EXPECT_EQ(Printable("x\r\nforged \"line\"\\\xE9"), "x\\x0D\\x0Aforged \\x22line\\x22\\x5C\\xE9");
}

TEST(HandleRequest, PublishLookupAndDeleteTree) {
  ServiceTree tree(100);
  // The length of 14 is Mapping= (8) plus 8080 (4) plus CRLF (2).
  const std::string value = "HTTP/1.0 200 OK\r\nContent-Length: 14\r\n\r\nMapping=8080\r\n";
  const Reply published =
      Handle(tree,
             "GET publish?a%2Fb%2Fhttp=HTTP%2F1%2E0%20200%20OK%0D%0AContent%2DLength%3A%2014%0D%0A"
             "%0D%0AMapping%3D8080%0D%0A HTTP/1.0");
  EXPECT_EQ(published.status, 200);
  // Searching backwards from position 0 can match at the start alone, which makes this a prefix
  // test.
  EXPECT_EQ(published.bytes.rfind("HTTP/1.0 200 ", 0), 0u);
  EXPECT_EQ(tree.Lookup("a/b/http"), value);

  // The value comes back exactly as published, through either spelling of the name.
  for (const char* get :
       {"GET /a/b/http HTTP/1.0", "GET /a%2Fb%2Fhttp HTTP/1.1", "GET a/b/http HTTP/1.0"}) {
    const Reply found = Handle(tree, get);
    EXPECT_EQ(found.status, 200) << get;
    EXPECT_EQ(found.bytes, value) << get;
  }
  // a/b is merely a prefix of a stored name, not an entry itself, so looking it up finds nothing.
  EXPECT_EQ(Handle(tree, "GET /a/b HTTP/1.0").status, 404);
  EXPECT_EQ(Handle(tree, "GET /publish?x%2Fy=v HTTP/1.0").status, 200);
  EXPECT_EQ(tree.Lookup("x/y"), "v");

  const Reply deleted = Handle(tree, "GET deletetree?a%2Fb HTTP/1.0\r\nHost: localhost");
  EXPECT_EQ(deleted.status, 200);
  EXPECT_FALSE(tree.Lookup("a/b/http"));
  // What remains is x/y, which lies outside the deleted a/b subtree.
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
    const Reply reply = Handle(tree, request);
    EXPECT_EQ(reply.status, 400) << Printable(request);
    EXPECT_EQ(reply.bytes.rfind("HTTP/1.0 400 ", 0), 0u) << Printable(request);
    // Bytes from 0x80 up fail whether char is signed (negative, below 0x20) or unsigned (above
    // 0x7E).
    for (const char c : reply.summary) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << reply.summary;
  }
  // One tree serves the whole loop, so a change made by any of the requests would show here.
  EXPECT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree.Lookup("keep/me"), "v");
  EXPECT_EQ(OversizeReply().status, 400);
}

TEST(HandleRequest, RootListsEntriesWithEscapedNames) {
  ServiceTree tree(100);
  ASSERT_TRUE(tree.Publish("a/<script>&", "HTTP/1.0 200 OK\r\n\r\nMapping=443\r\n"));
  const Reply list = Handle(tree, "GET / HTTP/1.0");
  EXPECT_EQ(list.status, 200);
  const std::string html = Rendered(tree, list);
  EXPECT_NE(html.find("Content-Type: text/html"), std::string::npos);
  // The second cell is the number after Mapping= in the stored value, not the value itself.
  EXPECT_NE(html.find("<td>a/&lt;script&gt;&amp;</td><td>443</td>"), std::string::npos);
  EXPECT_EQ(html.find("<script>"), std::string::npos);
}

TEST(HandleRequest, FullTreeAnswers503) {
  ServiceTree tree(1);
  EXPECT_EQ(Handle(tree, "GET publish?a=1 HTTP/1.0").status, 200);
  EXPECT_EQ(Handle(tree, "GET publish?b=1 HTTP/1.0").status, 503);
  // Replacing the value of a needs no new slot, so it succeeds in a full tree where adding b was
  // refused.
  EXPECT_EQ(Handle(tree, "GET publish?a=2 HTTP/1.0").status, 200);
}

TEST(HandleRequest, BrowserRequestsGet403AndChangeNothing) {
  ServiceTree tree(100);
  ASSERT_TRUE(tree.Publish("keep/me", "HTTP/1.0 200 OK\r\n\r\nMapping=80\r\n"));
  const auto before = Snapshot(tree);
  const char* targets[] = {
      "deletetree?keep", "publish?keep%2Fme=evil", "publish?new=1", "keep/me", "", "?format=json"};
  const char* fields[] = {
      "Origin: http://evil.example",
      "Origin: null",
      "ORIGIN: http://127.0.0.1:3580",
      "Host: localhost\r\nOrigin: http://localhost:8080",
      "Sec-Fetch-Site: cross-site",
      "Sec-Fetch-Site: same-site",
      "Host: evil.example",
      "Host: evil.example:3580",
      "Host: 127.0.0.1.nip.example",
      "Host: 10.0.0.7",
      "Host:",
      "Host: localhost\r\nHost: rebound.example",
  };
  // Six targets times twelve field sets gives 72 requests, covering changes, lookups and both list
  // forms.
  for (const char* target : targets) {
    for (const char* field : fields) {
      const std::string head = "GET /" + std::string(target) + " HTTP/1.1\r\n" + field;
      const Reply reply = Handle(tree, head);
      EXPECT_EQ(reply.status, 403) << Printable(head);
      EXPECT_EQ(reply.bytes.rfind("HTTP/1.0 403 Forbidden\r\n", 0), 0u) << Printable(head);
      // Rendered prefers a listing over the reply's bytes, so a refusal that still carried one
      // would reveal the entries.
      EXPECT_FALSE(reply.listing) << Printable(head);
    }
  }
  EXPECT_EQ(Snapshot(tree), before);
}

TEST(HandleRequest, ProgramsAndLocalPagesAreServed) {
  const char* heads[] = {
      // As the library sends them: HTTP/1.0, no fields at all.
      "GET publish?a%2Fhttp=v HTTP/1.0",
      "GET publish?a%2Fhttp=v HTTP/1.1\r\nHost: 127.0.0.1:3580\r\nUser-Agent: curl/7.88.1",
      "GET publish?a%2Fhttp=v HTTP/1.1\r\nHost: localhost",
      "GET publish?a%2Fhttp=v HTTP/1.1\r\nHost: [::1]:3580",
      "GET publish?a%2Fhttp=v HTTP/1.1\r\nHost: 127.0.0.1\r\nSec-Fetch-Site: none",
      "GET publish?a%2Fhttp=v HTTP/1.1\r\nHost: 127.0.0.1\r\nSec-Fetch-Site: same-origin",
  };
  for (const char* head : heads) {
    // A fresh tree per head ensures that the entry found below came from this request and not an
    // earlier one.
    ServiceTree tree(100);
    EXPECT_EQ(Handle(tree, head).status, 200) << Printable(head);
    EXPECT_EQ(tree.Lookup("a/http"), "v") << Printable(head);
  }
  ServiceTree tree(100);
  // Calls HandleRequest directly because the accepted Host depends on the address passed in;
  // Handle would pass 127.0.0.1.
  EXPECT_EQ(HandleRequest(tree, "GET publish?a=v HTTP/1.1\r\nHost: 192.0.2.7:3580", {}, "192.0.2.7")
                .status,
            200);
}

TEST(HandleRequest, NamesAndValuesOverTheirLimitsGet400) {
  ServiceTree tree(100);
  const RequestLimits limits{8, 4};
  EXPECT_EQ(Handle(tree, "GET publish?12345678=1234 HTTP/1.0", limits).status, 200);
  // Limits count decoded bytes: the name is 12 characters as sent but decodes to 12345678, exactly
  // 8, and 12%334 decodes to 1234, exactly 4.
  EXPECT_EQ(Handle(tree, "GET publish?%31%32345678=12%334 HTTP/1.0", limits).status, 200);
  EXPECT_EQ(Handle(tree, "GET publish?123456789=1 HTTP/1.0", limits).status, 400);
  EXPECT_EQ(Handle(tree, "GET publish?x=12345 HTTP/1.0", limits).status, 400);
  // Both accepted requests decode to the same name, so the second replaced the first.
  EXPECT_EQ(Snapshot(tree).size(), 1u);
}

TEST(HandleRequest, ListFormatFromQueryOrAccept) {
  struct Case {
    const char* head;
    std::optional<ListFormat> format;  // null: 400
  };
  const Case cases[] = {
      {"GET / HTTP/1.0", ListFormat::kHtml},
      {"GET  HTTP/1.0", ListFormat::kHtml},
      {"GET /?format=json HTTP/1.0", ListFormat::kJson},
      {"GET ?format=json HTTP/1.0", ListFormat::kJson},
      {"GET /?format=html HTTP/1.1\r\nAccept: application/json", ListFormat::kHtml},
      {"GET / HTTP/1.1\r\nAccept: application/json", ListFormat::kJson},
      {"GET / HTTP/1.1\r\naccept: text/plain;q=0.5, Application/JSON;q=0.9", ListFormat::kJson},
      {"GET / HTTP/1.1\r\nAccept: text/html,application/xml;q=0.9,*/*;q=0.8", ListFormat::kHtml},
      {"GET / HTTP/1.1\r\nAccept: application/jsonp", ListFormat::kHtml},
      {"GET /?format=xml HTTP/1.0", std::nullopt},
      {"GET /?format=json&x=1 HTTP/1.0", std::nullopt},
  };
  ServiceTree tree(100);
  for (const Case& c : cases) {
    const Reply reply = Handle(tree, c.head);
    // For the 400 cases the null format also requires that the reply carries no listing.
    EXPECT_EQ(reply.listing, c.format) << Printable(c.head);
    EXPECT_EQ(reply.status, c.format ? 200 : 400) << Printable(c.head);
  }
}

}  // namespace
}  // namespace servicelocatord
