/*
 * Feeds literal requests to Http1Reader and checks what it leaves in a Request, how many bytes it
 * consumes and which status it refuses with. Every test goes through Parse, which plays the
 * connection: one Begin, then Read on a growing view of the bytes until the reader completes,
 * fails or the bytes run out. Several tests repeat their input with different piece sizes, so a
 * result that depended on where the bytes were cut would show.
 */
#include "appweb/http/internal/transport/Http1Reader.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace appweb::http {
namespace {

// Negative, so it can be mistaken neither for 0 (complete) nor for an HTTP status: a bad request
// that merely stalls the reader fails its test differently from one that was accepted.
constexpr int kNeedsMore = -1;

// Feeds `bytes` to a fresh reader in pieces of `step` bytes (0: all at once), keeping what it
// did not consume in front of the next piece, as a connection does. Returns 0 when a complete
// request was read, the refusal status, or kNeedsMore.
int Parse(std::string_view bytes, Request& request, const RequestLimits& limits,
          size_t* consumed = nullptr, size_t step = 0) {
  Http1Reader reader;
  reader.Begin(request, limits);
  size_t begin = 0;
  // `begin` ends what was consumed and `available` ends what has arrived; Read sees the bytes
  // between them. With step 7 the first view is bytes 0 to 6, and if none are taken the next view
  // is 14 bytes from the same start.
  size_t available = step == 0 ? bytes.size() : std::min(step, bytes.size());
  while (true) {
    Http1Reader::Progress progress;
    begin += reader.Read(bytes.substr(begin, available - begin), progress);
    if (progress == Http1Reader::Progress::kFailed) return reader.status();
    // Checked before kHeader, so a request already complete when its header is reported returns
    // here. `consumed` is written on this path alone and keeps its old value on a refusal or when
    // more is needed.
    if (reader.complete()) {
      if (consumed != nullptr) *consumed = begin;
      return 0;
    }
    // The piece that ended the header may also hold body bytes, so Read is called again without
    // adding input. Without this, a request with a body passed all at once would reach the next
    // line and return kNeedsMore.
    if (progress == Http1Reader::Progress::kHeader) continue;
    if (available == bytes.size()) return kNeedsMore;
    available = std::min(available + std::max<size_t>(step, 1), bytes.size());
  }
}

TEST(Http1ReaderTest, KeepsTheFieldsTheServerUses) {
  const std::string raw =
      "GET /a/b?x HTTP/1.1\r\nHost: example.com\r\nIf-None-Match: \"a\"\r\n"
      "If-None-Match: \"b\"\r\nRange: bytes=0-1\r\nUser-Agent: curl/8\r\nX-Other: y\r\n\r\n";
  // Steps of 1 and 7 cut field names, values and line ends at different places; the result has to
  // match the uncut read.
  for (size_t step : {size_t{0}, size_t{1}, size_t{7}}) {
    Request request;
    RequestLimits limits;
    ASSERT_EQ(Parse(raw, request, limits, nullptr, step), 0) << step;
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/a/b?x");
    EXPECT_EQ(request.host, "example.com");
    // Repeated If-None-Match fields are joined with a comma and a blank, in order of arrival.
    EXPECT_EQ(request.ifNoneMatch, "\"a\", \"b\"");
    EXPECT_EQ(request.range, "bytes=0-1");
    EXPECT_EQ(request.userAgent, "curl/8");
    // Counts field lines, not kept fields: both If-None-Match lines and the unkept X-Other are
    // included, the request line is not.
    EXPECT_EQ(request.headerLines, 6u);
    EXPECT_TRUE(request.keepAlive);
  }
}

TEST(Http1ReaderTest, EachKeptFieldLandsInItsOwnSlotWhateverItsCase) {
  using Slot = std::string Request::*;
  // Pointers to members let one loop address each string field. A field added here is checked both
  // for its own name and for staying empty under all the other names.
  const std::pair<const char*, Slot> slots[] = {
      {"iF-MaTcH", &Request::ifMatch},
      {"IF-RANGE", &Request::ifRange},
      {"if-none-match", &Request::ifNoneMatch},
      {"If-Modified-Since", &Request::ifModifiedSince},
      {"If-Unmodified-Since", &Request::ifUnmodifiedSince},
      {"RANGE", &Request::range},
      {"Referer", &Request::referer},
      {"user-AGENT", &Request::userAgent},
      {"AUTHORIZATION", &Request::authorization},
  };
  for (const auto& [name, slot] : slots) {
    Request request;
    RequestLimits limits;
    std::string raw = std::string("GET / HTTP/1.1\r\nHost: h\r\n") + name + ": v\r\n\r\n";
    ASSERT_EQ(Parse(raw, request, limits, nullptr, 0), 0) << name;
    for (const auto& [other, otherSlot] : slots) {
      // Checking all the slots, not just the expected one, also catches a value that lands in two
      // places.
      EXPECT_EQ(request.*otherSlot, otherSlot == slot ? "v" : "") << name << " vs " << other;
    }
  }
}

// Two Authorization fields cannot be told apart: the reader counts them for the pipeline to
// refuse.
TEST(Http1ReaderTest, AuthorizationFieldsAreCounted) {
  Request request;
  RequestLimits limits;
  ASSERT_EQ(Parse("GET / HTTP/1.1\r\nHost: h\r\nAuthorization: Basic a\r\n"
                  "authorization: Basic b\r\n\r\n",
                  request, limits),
            0);
  EXPECT_EQ(request.authorizationFields, 2);
  // The same Request is read into again, so the count of 2 and the old credentials must be gone
  // even though this request has no Authorization field.
  ASSERT_EQ(Parse("GET / HTTP/1.1\r\nHost: h\r\n\r\n", request, limits), 0);
  EXPECT_EQ(request.authorizationFields, 0);
  EXPECT_EQ(request.authorization, "");
}

TEST(Http1ReaderTest, ReadsAndCountsBodiesOfBothFramings) {
  Request request;
  RequestLimits limits;
  limits.maxBody = 10;
  const std::string pipelined =
      "POST /f HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhelloGET /next HTTP/1.1\r\nHost: "
      "h\r\n\r\n";
  size_t consumed = 0;
  ASSERT_EQ(Parse(pipelined, request, limits, &consumed), 0);
  EXPECT_EQ(request.bodyBytes, 5u);
  EXPECT_EQ(request.framing, BodyFraming::kLength);
  // The reader must stop right after the body: 48 header bytes and 5 of "hello" make `consumed`
  // 53, where the pipelined request starts. One byte off would corrupt the next request on the
  // connection.
  EXPECT_EQ(pipelined.substr(consumed, 9), "GET /next");
  ASSERT_EQ(Parse(pipelined.substr(consumed), request, limits), 0);
  EXPECT_EQ(request.target, "/next");

  // Chunks of 3, 4 and 1 bytes give 8, under maxBody of 10; size lines, extensions and the trailer
  // don't count towards the body. The extensions cover an escaped quote, an empty quoted value and
  // blanks in the permitted places, and the coding's name is matched in any case.
  const std::string chunked =
      "POST /f HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: Chunked\r\n\r\n"
      "3;name=value;q=\"a \\\" b\"\r\nabc\r\n4 ; x\r\ndefg\r\n"
      "1\t; a = b ;c=\"\" ; d\r\nh\r\n0\r\nTrailer: t\r\n\r\nGET";
  for (size_t step : {size_t{0}, size_t{1}}) {
    ASSERT_EQ(Parse(chunked, request, limits, &consumed, step), 0) << step;
    EXPECT_EQ(request.bodyBytes, 8u);
    EXPECT_EQ(request.framing, BodyFraming::kChunked);
    // The trailer section belongs to the request, so what remains starts at "GET".
    EXPECT_EQ(chunked.substr(consumed), "GET");
  }
}

TEST(Http1ReaderTest, SkipsEmptyLinesBeforeTheRequestLine) {
  Request request;
  RequestLimits limits;
  ASSERT_EQ(Parse("\r\n\r\nGET / HTTP/1.1\r\nHost: a\r\n\r\n", request, limits), 0);
  EXPECT_EQ(request.target, "/");
}

// `raw` is a std::string rather than a C string because one case contains a NUL byte, which is
// also why that case passes its length, 35.
struct Refusal {
  const char* name;
  std::string raw;
  int status;
};

TEST(Http1ReaderTest, RefusesEachViolationWithItsStatus) {
  // Small limits keep the inputs short, and they interact: longUri (101 bytes) passes maxUri but
  // fits in maxHeader, while hugeUri (401) passes both and must still give 414, not 431. Changing
  // one limit can move a case to another status.
  RequestLimits limits;
  limits.maxBody = 10;
  limits.maxHeader = 256;
  limits.maxHeaderLines = 4;
  limits.maxUri = 64;
  const std::string longUri = "/" + std::string(100, 'a');
  const std::string hugeUri = "/" + std::string(400, 'a');
  const std::string post = "POST / HTTP/1.1\r\nHost: a\r\n";
  const std::string chunked = post + "Transfer-Encoding: chunked\r\n\r\n";
  // Many inputs stop at the offending byte, so a reader that waited for the line end would return
  // kNeedsMore and fail the case. Body limits are enforced on announced sizes: Content-Length 11
  // is refused with no body sent, and two chunks of 6 are refused at the second size line, since
  // 12 exceeds 10.
  const Refusal cases[] = {
      {"no host on 1.1", "GET / HTTP/1.1\r\n\r\n", 400},
      {"two hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"garbage", "\x01\x02\x03 nonsense\r\n\r\n", 400},
      {"bad version", "GET / HTTP/2.0\r\nHost: a\r\n\r\n", 505},
      {"version 0.9", "GET / HTTP/0.9\r\nHost: a\r\n\r\n", 505},
      {"two-digit minor", "GET / HTTP/1.10\r\nHost: a\r\n\r\n", 400},
      {"lower-case protocol", "GET / http/1.1\r\nHost: a\r\n\r\n", 400},
      {"blank in the target", "GET /a b HTTP/1.1\r\nHost: a\r\n\r\n", 400},
      {"trailing blank", "GET / HTTP/1.1 \r\nHost: a\r\n\r\n", 400},
      {"two spaces", "GET  / HTTP/1.1\r\nHost: a\r\n\r\n", 400},
      {"bare LF", "GET / HTTP/1.1\nHost: a\n\n", 400},
      {"bad field", "GET / HTTP/1.1\r\nHost: a\r\nBad Field: x\r\n\r\n", 400},
      {"blank before colon", "GET / HTTP/1.1\r\nHost : a\r\n\r\n", 400},
      {"control in a value", std::string("GET / HTTP/1.1\r\nHost: a\r\nX: a\0b\r\n\r\n", 35), 400},
      {"obs-fold", "GET / HTTP/1.1\r\nHost: a\r\nFoo: bar\r\n Content-Length: 38\r\n\r\n", 400},
      {"bad length", post + "Content-Length: -1\r\n\r\n", 400},
      {"signed length", post + "Content-Length: +1\r\n\r\n", 400},
      {"two lengths", post + "Content-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
      {"a list of lengths", post + "Content-Length: 1, 2\r\n\r\n", 400},
      {"gzip", post + "Transfer-Encoding: gzip\r\n\r\n", 400},
      {"identity", post + "Transfer-Encoding: identity\r\n\r\n", 400},
      {"unknown coding", post + "Transfer-Encoding: pigeons\r\n\r\n", 400},
      {"chunked not last", post + "Transfer-Encoding: chunked, deflate\r\n\r\n", 400},
      {"chunked twice", post + "Transfer-Encoding: chunked, chunked\r\n\r\n", 400},
      {"chunked in two fields",
       post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"empty coding", post + "Transfer-Encoding: \r\n\r\n", 400},
      {"quoted chunked", post + "Transfer-Encoding: \"chunked\"\r\n\r\n", 400},
      {"coding before chunked", post + "Transfer-Encoding: gzip, chunked\r\n\r\n", 501},
      {"both framings", post + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"chunked from 1.0", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      // Chunk errors show on the first byte that breaks the syntax, before any line end.
      {"bad chunk size", chunked + "zz", 400},
      {"empty chunk size", chunked + "\r\n", 400},
      {"bad chunk extension", chunked + "3;a\x01", 400},
      // RFC 9112 7.1.1: blanks only before ';' or around '=', a name after each ';', a value
      // after each '='.
      {"blank before the chunk line end", chunked + "a \r", 400},
      {"extension without a name", chunked + "2;\r", 400},
      {"blank extension name", chunked + "2; \r", 400},
      {"extension name missing before '='", chunked + "2;=b", 400},
      {"extension without its value", chunked + "2;a=\r", 400},
      {"blank after an extension name", chunked + "2;a \r", 400},
      {"blank after an extension value", chunked + "2;a=b \r", 400},
      {"blank after a quoted value", chunked + "2;a=\"b\" \r", 400},
      {"two names in one extension", chunked + "2;a b", 400},
      {"text after a quoted value", chunked + "2;a=\"b\"c", 400},
      {"chunk size too long", chunked + "fffffffffffffffff", 400},
      {"no CRLF after chunk data", chunked + "3\r\nabcX", 400},
      {"folded trailer", chunked + "0\r\nA: b\r\n c", 400},
      {"body over limit", post + "Content-Length: 11\r\n\r\n", 413},
      {"chunks over limit", chunked + "6\r\nabcdef\r\n6\r\n", 413},
      {"long uri", "GET " + longUri + " HTTP/1.1\r\nHost: a\r\n\r\n", 414},
      {"uri beyond the header limit", "GET " + hugeUri, 414},
      {"too many lines", "GET / HTTP/1.1\r\nHost: a\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n", 431},
      {"header too large", "GET / HTTP/1.1\r\nHost: a\r\nA: " + std::string(300, 'x'), 431},
      {"unknown expectation", post + "Expect: magic\r\nContent-Length: 1\r\n\r\nx", 417},
  };
  for (const auto& c : cases) {
    // One byte at a time, the reader must reach the same status as with the whole input, even
    // where a single read could see several errors at once.
    for (size_t step : {size_t{0}, size_t{1}}) {
      Request request;
      EXPECT_EQ(Parse(c.raw, request, limits, nullptr, step), c.status) << c.name << " " << step;
    }
  }
}

TEST(Http1ReaderTest, DecidesKeepAliveAndNotesExpectContinue) {
  struct Case {
    std::string raw;
    int version;
    bool keepAlive;
  };
  // Persistence defaults to off for 1.0 and on for 1.1, and Connection overrides it, also as one
  // item of a list. A higher minor version is treated as 1.1, so 1.2 reports 11. The 1.0 cases
  // also show that Host is not required there.
  const Case cases[] = {
      {"GET / HTTP/1.0\r\n\r\n", 10, false},
      {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", 10, true},
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", 11, true},
      {"GET / HTTP/1.1\r\nHost: a\r\nConnection: foo, close\r\n\r\n", 11, false},
      {"GET / HTTP/1.2\r\nHost: a\r\n\r\n", 11, true},
  };
  for (const auto& c : cases) {
    Request request;
    RequestLimits limits;
    ASSERT_EQ(Parse(c.raw, request, limits), 0) << c.raw;
    EXPECT_EQ(request.version, c.version) << c.raw;
    EXPECT_EQ(request.keepAlive, c.keepAlive) << c.raw;
  }
  Request request;
  RequestLimits limits;
  // The body byte comes along with the header, so the read completes without anyone answering the
  // expectation.
  ASSERT_EQ(Parse("PUT / HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 1\r\n\r\nx",
                  request, limits),
            0);
  EXPECT_TRUE(request.expectContinue);
  // A list of equal lengths collapses to one value, 3, whereas the differing "1, 2" is refused
  // with 400 in the test above.
  ASSERT_EQ(Parse("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 3, 3\r\n\r\nabc", request, limits),
            0);
  EXPECT_EQ(request.contentLength, 3u);
}

}  // namespace
}  // namespace appweb::http
