/*
 * Runs literal requests through the parser built on Boost.Beast and checks the stored fields, the
 * body counts and the refusal statuses. A shared helper constructs a parser for the caller's
 * Request and limits, offers it a growing window of the input, and turns Beast's error codes into
 * the status that the parser chooses. Bytes left over after one request can be passed to the
 * helper again, as the test with pipelined requests does.
 */
#include "appweb/http/internal/RequestParser.h"

#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <optional>
#include <string>

namespace appweb::http {
namespace {

// Feeds `bytes` to a fresh parser in pieces of `step` bytes, as a socket would deliver them.
// Returns 0 when a complete request was parsed, else the refusal status; -1 when more is needed.
int Parse(std::string_view bytes, Request& request, const RequestLimits& limits,
          size_t* consumed = nullptr, size_t step = 0) {
  std::optional<RequestParser> parser;
  parser.emplace(request, limits);
  size_t begin = 0;
  size_t available = step == 0 ? bytes.size() : std::min(step, bytes.size());
  while (true) {
    boost::beast::error_code ec;
    // put reports how many bytes it used, and the rest stays at the front of the window for the
    // next call.
    size_t n = parser->put(boost::asio::buffer(bytes.data() + begin, available - begin), ec);
    begin += n;
    // Not a failure here: the parser needs a longer window to go on, so this must be handled
    // before the general error branch turns it into a refusal.
    if (ec == boost::beast::http::error::need_more) {
      if (available == bytes.size()) return -1;
      available = std::min(available + std::max<size_t>(step, 1), bytes.size());
      continue;
    }
    if (ec) {
      // Tells the parser whether the request line had ended within the header limit, which
      // separates a URI that is too long from a header that is too large. In "header too large"
      // the first line ends at offset 14, giving true and 431; in "uri beyond the header limit"
      // the first 256 bytes hold no line end, giving false and 414.
      bool lineDone = bytes.substr(0, begin + limits.maxHeader).find("\r\n") != std::string::npos;
      return parser->RefusalStatus(ec, lineDone);
    }
    if (parser->is_done()) {
      if (consumed != nullptr) *consumed = begin;
      return 0;
    }
    // Without an error the parser may stop with unread bytes in the window, for example between
    // header and body. The window grows only once it is used up, and only then can the end of the
    // input mean that more is needed.
    if (begin == available && available == bytes.size()) return -1;
    if (begin == available)
      available = std::min(available + std::max<size_t>(step, 1), bytes.size());
  }
}

TEST(RequestParserTest, KeepsTheFieldsTheServerUses) {
  const std::string raw =
      "GET /a/b?x HTTP/1.1\r\nHost: example.com\r\nIf-None-Match: \"a\"\r\n"
      "If-None-Match: \"b\"\r\nRange: bytes=0-1\r\nX-Other: y\r\n\r\n";
  for (size_t step : {size_t{0}, size_t{1}, size_t{7}}) {
    Request request;
    RequestLimits limits;
    ASSERT_EQ(Parse(raw, request, limits, nullptr, step), 0) << step;
    EXPECT_EQ(request.method, boost::beast::http::verb::get);
    EXPECT_EQ(request.target, "/a/b?x");
    EXPECT_EQ(request.host, "example.com");
    // The two If-None-Match fields are merged into one list, while the line count below still
    // includes both, giving five with Host, Range and X-Other.
    EXPECT_EQ(request.ifNoneMatch, "\"a\", \"b\"");
    EXPECT_EQ(request.range, "bytes=0-1");
    EXPECT_EQ(request.headerLines, 5u);
  }
}

TEST(RequestParserTest, ReadsAndCountsBodiesOfBothFramings) {
  Request request;
  RequestLimits limits;
  limits.maxBody = 10;
  const std::string pipelined =
      "POST /f HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhelloGET /next HTTP/1.1\r\nHost: "
      "h\r\n\r\n";
  size_t consumed = 0;
  ASSERT_EQ(Parse(pipelined, request, limits, &consumed), 0);
  EXPECT_EQ(request.bodyBytes, 5u);
  EXPECT_EQ(pipelined.substr(consumed, 9), "GET /next");
  // Starts exactly where the first request ended and reuses its Request, so the target must be
  // replaced.
  ASSERT_EQ(Parse(pipelined.substr(consumed), request, limits), 0);
  EXPECT_EQ(request.target, "/next");

  const std::string chunked =
      "POST /f HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: "
      "chunked\r\n\r\n3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n";
  ASSERT_EQ(Parse(chunked, request, limits), 0);
  // Only chunk data counts, 3 + 4 = 7, which stays below the limit of 10 although the encoded body
  // is longer.
  EXPECT_EQ(request.bodyBytes, 7u);
}

struct Refusal {
  const char* name;
  std::string raw;
  int status;
};

TEST(RequestParserTest, RefusesEachViolationWithItsStatus) {
  // The limits are low enough for short inputs to cross them: a length of 11 or chunks of 6 + 6 =
  // 12 exceed the body limit of 10, and Host plus A to D make five lines against four. The
  // 101-byte URI exceeds only its own limit, as that request still fits into 256 bytes.
  RequestLimits limits;
  limits.maxBody = 10;
  limits.maxHeader = 256;
  limits.maxHeaderLines = 4;
  limits.maxUri = 64;
  const std::string longUri = "/" + std::string(100, 'a');
  const std::string hugeUri = "/" + std::string(400, 'a');
  const Refusal cases[] = {
      {"no host on 1.1", "GET / HTTP/1.1\r\n\r\n", 400},
      {"two hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"garbage", "\x01\x02\x03 nonsense\r\n\r\n", 400},
      {"bad version", "GET / HTTP/2.0\r\nHost: a\r\n\r\n", 505},
      {"bad field", "GET / HTTP/1.1\r\nHost: a\r\nBad Field: x\r\n\r\n", 400},
      {"bad length", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: -1\r\n\r\n", 400},
      {"two lengths",
       "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
      {"bad chunk", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {"body over limit", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 11\r\n\r\n", 413},
      {"chunks over limit",
       "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: "
       "chunked\r\n\r\n6\r\nabcdef\r\n6\r\nabcdef\r\n0\r\n\r\n",
       413},
      {"long uri", "GET " + longUri + " HTTP/1.1\r\nHost: a\r\n\r\n", 414},
      {"uri beyond the header limit", "GET " + hugeUri + " HTTP/1.1\r\nHost: a\r\n\r\n", 414},
      {"too many lines", "GET / HTTP/1.1\r\nHost: a\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n", 431},
      {"header too large", "GET / HTTP/1.1\r\nHost: a\r\nA: " + std::string(300, 'x') + "\r\n\r\n",
       431},
      {"unknown expectation",
       "POST / HTTP/1.1\r\nHost: a\r\nExpect: magic\r\nContent-Length: 1\r\n\r\nx", 417},
  };
  for (const auto& c : cases) {
    Request request;
    // Each case arrives in one piece with a fresh Request, so no field of an earlier refusal can
    // influence the next.
    EXPECT_EQ(Parse(c.raw, request, limits), c.status) << c.name;
  }
}

TEST(RequestParserTest, AcceptsHttp10WithoutHostAndNotesExpectContinue) {
  Request request;
  RequestLimits limits;
  // Host is mandatory only from HTTP/1.1 on; the same request with version 1.1 is refused with 400
  // above.
  ASSERT_EQ(Parse("GET / HTTP/1.0\r\n\r\n", request, limits), 0);
  EXPECT_EQ(request.version, 10);
  ASSERT_EQ(Parse("PUT / HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 1\r\n\r\nx",
                  request, limits),
            0);
  // 100-continue is the expectation that gets recorded, while an unknown one such as "magic" is
  // refused with 417.
  EXPECT_TRUE(request.expectContinue);
}

}  // namespace
}  // namespace appweb::http
