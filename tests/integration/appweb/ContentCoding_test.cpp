// What a live server sends for compressed files, cache lifetimes and charsets: precompressed
// siblings, compression on the fly with its cache, and the fields that go with them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include "appweb/appweb.h"
#include "appweb/http/internal/exchange/HttpDate.h"
#include "appweb/http/internal/handlers/CompressedCache.h"
#include "appweb/http/internal/handlers/Compression.h"
#include "tests/integration/appweb/EngineFixture.h"
#include "tests/integration/appweb/TestClient.h"
#include "tests/support/Decompress.h"

namespace appweb::testing {
namespace {

using webhost::testing::Gunzip;
using webhost::testing::Unbrotli;

// Rules are numbered from 0, so the text shrinks well without being one repeated line. The first
// rule is 21 bytes, and resize cuts the last one wherever the size falls. The seed changes only
// the three colour digits, so two seeds with one size give texts of equal length and different
// content.
std::string Css(size_t size, char seed = 'a') {
  std::string text;
  for (int i = 0; text.size() < size; ++i) {
    text += ".c" + std::to_string(i) + " { color: #" + std::string(3, seed) + "; }\n";
  }
  text.resize(size);
  return text;
}

// A failed compression is reported by EXPECT_TRUE but does not stop the caller, which then goes on
// with whatever is in the string.
std::string Compressed(http::Coding coding, const std::string& text) {
  std::string out;
  EXPECT_TRUE(http::CompressBody(coding, 9, text, out));
  return out;
}

// Sets the modification time of `path` to `seconds` before now.
void MakeOlder(const std::string& path, int seconds) {
  // The first entry is the access time and the second the modification time; both are set, to
  // whole seconds. ASSERT_EQ needs a function returning void, and its failure leaves only this
  // helper, not the calling test.
  struct timespec times[2] = {{std::time(nullptr) - seconds, 0}, {std::time(nullptr) - seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Only the Accept-Encoding line gets its line end here, so whatever is passed in `more` must be
// complete header lines, each closed with CRLF.
std::string Accepting(const std::string& codings, const std::string& more = "") {
  return "Accept-Encoding: " + codings + "\r\n" + more;
}

class ContentCodingTest : public EngineFixture {
 protected:
  // The directives land after Documents at server level, and may hold Route blocks of their own.
  // Port 0 in Listen lets the system choose a free port. Without a server the result is -1, which
  // the tests catch with ASSERT_GT before they send anything.
  int Start(const std::string& routeLines) {
    MaServer* server =
        StartServer("Listen 127.0.0.1:0\nDocuments \"" + docs_ + "\"\n" + routeLines);
    return server ? Port(server) : -1;
  }
};

TEST_F(ContentCodingTest, PrecompressedSiblingsServeTheAcceptedCoding) {
  const std::string css = Css(3000);
  // Dating the file a minute back makes the siblings written next clearly newer, since one older
  // than its file is passed over.
  MakeOlder(WriteFile("docs/app.css", css), 60);
  WriteFile("docs/app.css.gz", Compressed(http::Coding::kGzip, css));
  const std::string br = Compressed(http::Coding::kBrotli, css);
  WriteFile("docs/app.css.br", br);
  int port = Start("Map compressed\n");
  ASSERT_GT(port, 0);

  // The three codings carry equal weight, so the server's own preference decides: br wins although
  // it is listed last.
  Reply brotli = Get(port, "/app.css", "x", Accepting("gzip, deflate, br"));
  EXPECT_EQ(brotli.status, 200);
  EXPECT_EQ(brotli.Field("content-encoding"), "br");
  EXPECT_EQ(brotli.Field("vary"), "Accept-Encoding");
  EXPECT_EQ(brotli.Field("content-type"), "text/css; charset=utf-8");
  EXPECT_EQ(brotli.body, br);
  // An undecodable body turns into an empty string here, so it fails the comparison instead of
  // reading a missing value.
  EXPECT_EQ(Unbrotli(brotli.body).value_or(""), css);

  // Here the weights decide: gzip at 1 beats br at 0.5, against the server's own preference.
  Reply gzip = Get(port, "/app.css", "x", Accepting("gzip;q=1, br;q=0.5"));
  EXPECT_EQ(gzip.Field("content-encoding"), "gzip");
  EXPECT_EQ(Gunzip(gzip.body).value_or(""), css);

  // Vary is sent even with the plain body, because a cache must not hand this answer to a client
  // that would have got br or gzip.
  Reply identity = Get(port, "/app.css", "x", Accepting("identity"));
  EXPECT_FALSE(identity.Has("content-encoding"));
  EXPECT_EQ(identity.Field("vary"), "Accept-Encoding");
  EXPECT_EQ(identity.body, css);
  EXPECT_EQ(Get(port, "/app.css").body, css);

  // Each coding is its own entity: its own tag, conditionals and ranges over its bytes.
  EXPECT_NE(brotli.Field("etag"), gzip.Field("etag"));
  EXPECT_NE(brotli.Field("etag"), identity.Field("etag"));
  Reply notModified = Get(port, "/app.css", "x",
                          Accepting("br", "If-None-Match: " + brotli.Field("etag") + "\r\n"));
  EXPECT_EQ(notModified.status, 304);
  EXPECT_EQ(notModified.Field("vary"), "Accept-Encoding");
  // The tag belongs to the br form while the request accepts gzip, so it does not match and the
  // full answer comes back.
  EXPECT_EQ(Get(port, "/app.css", "x",
                Accepting("gzip", "If-None-Match: " + brotli.Field("etag") + "\r\n"))
                .status,
            200);
  Reply range = Get(port, "/app.css", "x", Accepting("br", "Range: bytes=0-9\r\n"));
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.Field("content-encoding"), "br");
  // Both ends of a range count, so 0-9 is ten bytes, and the total after the slash is the length
  // of the brotli file, not of the CSS.
  EXPECT_EQ(range.Field("content-range"), "bytes 0-9/" + std::to_string(br.size()));
  EXPECT_EQ(range.body, br.substr(0, 10));
}

TEST_F(ContentCodingTest, SiblingsOlderThanTheFileOrUnmappedAreNotServed) {
  const std::string css = Css(3000);
  // The sibling holds different text from the file, so serving it by mistake would show in the
  // body too. It must be dated back after the write, which sets the time to now.
  std::string gz = WriteFile("docs/stale.css.gz", Compressed(http::Coding::kGzip, Css(3000, 'b')));
  MakeOlder(gz, 120);
  WriteFile("docs/stale.css", css);
  WriteFile("docs/plain/app.css", css);
  WriteFile("docs/plain/app.css.gz", Compressed(http::Coding::kGzip, css));
  int port = Start("Map compressed\n<Route /plain/>\n  Map off\n</Route>\n");
  ASSERT_GT(port, 0);
  for (const char* path : {"/stale.css", "/plain/app.css"}) {
    Reply reply = Get(port, path, "x", Accepting("gzip"));
    EXPECT_EQ(reply.status, 200) << path;
    EXPECT_FALSE(reply.Has("content-encoding")) << path;
    // With no usable sibling the answer does not depend on Accept-Encoding, so Vary is left out.
    EXPECT_FALSE(reply.Has("vary")) << path;
    EXPECT_EQ(reply.body, css) << path;
  }
}

TEST_F(ContentCodingTest, CompressesTextOnTheFlyAndNeverServesAChangedFileStale) {
  const std::string js = Css(50 * 1024);
  std::string path = WriteFile("docs/app.js", js);
  WriteFile("docs/tiny.js", "1;");
  WriteFile("docs/image.png", std::string(4096, 'p'));
  int port = Start("Compress gzip br 6\n");
  ASSERT_GT(port, 0);

  Reply gzip = Get(port, "/app.js", "x", Accepting("gzip"));
  EXPECT_EQ(gzip.Field("content-encoding"), "gzip");
  EXPECT_EQ(gzip.Field("vary"), "Accept-Encoding");
  // The limit is a quarter of 51200 bytes, so the gzip body must stay below 12800.
  EXPECT_LT(gzip.body.size(), js.size() / 4);
  EXPECT_EQ(Gunzip(gzip.body).value_or(""), js);
  Reply brotli = Get(port, "/app.js", "x", Accepting("br, gzip"));
  EXPECT_EQ(brotli.Field("content-encoding"), "br");
  EXPECT_EQ(Unbrotli(brotli.body).value_or(""), js);
  Reply head = Fetch(
      port, "HEAD /app.js HTTP/1.1\r\nHost: x\r\nAccept-Encoding: br\r\nConnection: close\r\n\r\n",
      true);
  // HEAD has to announce the compressed length and tag that GET gives for the same coding, not
  // those of the file on disk.
  EXPECT_EQ(head.Field("content-length"), std::to_string(brotli.body.size()));
  EXPECT_EQ(head.Field("etag"), brotli.Field("etag"));

  // A range is taken of the identity body.
  Reply range = Get(port, "/app.js", "x", Accepting("gzip", "Range: bytes=10-19\r\n"));
  EXPECT_EQ(range.status, 206);
  EXPECT_FALSE(range.Has("content-encoding"));
  // The same URL without Range would come back coded, so the plain part still needs Vary.
  EXPECT_EQ(range.Field("vary"), "Accept-Encoding");
  EXPECT_EQ(range.body, js.substr(10, 10));

  // Too small, or a type that does not shrink: as it is, and no Vary.
  for (const char* other : {"/tiny.js", "/image.png"}) {
    Reply reply = Get(port, other, "x", Accepting("gzip"));
    EXPECT_EQ(reply.status, 200) << other;
    EXPECT_FALSE(reply.Has("content-encoding")) << other;
    EXPECT_FALSE(reply.Has("vary")) << other;
  }

  // The same size, written within the same second: the next answer has the new content.
  const std::string changed = Css(50 * 1024, 'z');
  // Both earlier codings were requested for the old text, so a body kept under size and
  // whole-second time alone would be found again here. Both are asked for anew.
  WriteFile("docs/app.js", changed);
  EXPECT_EQ(Gunzip(Get(port, "/app.js", "x", Accepting("gzip")).body).value_or(""), changed);
  EXPECT_EQ(Unbrotli(Get(port, "/app.js", "x", Accepting("br")).body).value_or(""), changed);
}

TEST_F(ContentCodingTest, ASettledFileIsCompressedOnceForRepeatedRequests) {
  const std::string css = Css(20 * 1024, 'q');
  WriteFile("docs/settled.css", css);
  int port = Start("Compress gzip\n");
  ASSERT_GT(port, 0);
  // A body is kept only for a file whose last change lies over a second before it was read.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // The test reads the very cache the server fills, and it is shared, so entries from other tests
  // may be in it. Counts are therefore compared with the size before the first request.
  auto& cache = http::CompressedCache::Shared();
  size_t before = cache.size();
  Reply first = Get(port, "/settled.css", "x", Accepting("gzip"));
  EXPECT_EQ(cache.size(), before + 1);
  uint64_t bytes = cache.bytes();
  for (int i = 0; i < 3; ++i) {
    Reply again = Get(port, "/settled.css", "x", Accepting("gzip"));
    EXPECT_EQ(again.body, first.body);
    EXPECT_EQ(again.Field("etag"), first.Field("etag"));
  }
  // Equal bodies alone would not show reuse; an unchanged entry count and byte total show that the
  // repeats added nothing to the cache.
  EXPECT_EQ(cache.size(), before + 1);
  EXPECT_EQ(cache.bytes(), bytes);
  EXPECT_EQ(Gunzip(first.body).value_or(""), css);
}

TEST_F(ContentCodingTest, CacheLifetimesGoOnMatchingAnswers) {
  WriteFile("docs/app.css", "body{}");
  WriteFile("docs/notes.txt", "notes");
  WriteFile("docs/logo.png", "png");
  WriteFile("docs/head/a.png", "head only");
  int port = Start(
      "Cache client=1day extensions=\"css\"\nCache client=60 types=text/plain\n"
      "<Route /head/>\n  Cache client=1hr methods=HEAD\n</Route>\n");
  ASSERT_GT(port, 0);
  // A missing or malformed date gives -1, far from the expected lifetimes, so the checks below
  // fail. The cast keeps both returns of one type, which the lambda's deduced return type
  // requires.
  auto lifetime = [](const Reply& reply) {
    std::time_t date = 0;
    std::time_t expires = 0;
    if (!http::ParseHttpDate(reply.Field("date"), date) ||
        !http::ParseHttpDate(reply.Field("expires"), expires)) {
      return std::time_t(-1);
    }
    return expires - date;
  };
  Reply css = Get(port, "/app.css");
  EXPECT_EQ(css.Field("cache-control"), "public, max-age=86400");
  // The tolerance of one second allows for the clock ticking between the making of the two fields.
  EXPECT_NEAR(static_cast<double>(lifetime(css)), 86400, 1);
  Reply notModified = Get(port, "/app.css", "x", "If-None-Match: " + css.Field("etag") + "\r\n");
  EXPECT_EQ(notModified.status, 304);
  EXPECT_EQ(notModified.Field("cache-control"), "public, max-age=86400");
  Reply partial = Get(port, "/notes.txt", "x", "Range: bytes=0-1\r\n");
  EXPECT_EQ(partial.status, 206);
  EXPECT_EQ(partial.Field("cache-control"), "public, max-age=60");
  EXPECT_NEAR(static_cast<double>(lifetime(partial)), 60, 1);
  // Each path misses for its own reason: no rule covers a png at server level, the missing css
  // matches by extension but is a 404, and the file under /head/ is fetched with GET while its
  // rule names HEAD.
  for (const char* uncached : {"/logo.png", "/missing.css", "/head/a.png"}) {
    Reply reply = Get(port, uncached);
    EXPECT_FALSE(reply.Has("cache-control")) << uncached;
    EXPECT_FALSE(reply.Has("expires")) << uncached;
  }
  Reply head =
      Fetch(port, "HEAD /head/a.png HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", true);
  EXPECT_EQ(head.Field("cache-control"), "public, max-age=3600");
}

TEST_F(ContentCodingTest, TextTypesGetTheDefaultCharsetUnlessTheyNameOne) {
  // The same word is stored as UTF-8 here and as Latin-1 under /latin/, but only the Content-Type
  // field is checked, not the bytes.
  WriteFile("docs/notes.txt", "caf\xc3\xa9");
  WriteFile("docs/data.json", "{}");
  WriteFile("docs/page.cust", "x");
  WriteFile("docs/latin/notes.txt", "caf\xe9");
  WriteFile("docs/raw/notes.txt", "x");
  int port = Start(
      "AddType text/x-custom cust\n<Route /latin/>\n  AddDefaultCharset iso-8859-1\n</Route>\n"
      "<Route /raw/>\n  AddDefaultCharset off\n</Route>\n");
  ASSERT_GT(port, 0);
  struct Case {
    const char* path;
    const char* type;
  };
  // The type added by AddType is expected exactly as configured, without a charset, while the
  // built-in text/plain takes the default of its route.
  const Case cases[] = {
      {"/notes.txt", "text/plain; charset=utf-8"},
      {"/latin/notes.txt", "text/plain; charset=iso-8859-1"},
      {"/raw/notes.txt", "text/plain"},
      {"/page.cust", "text/x-custom"},
  };
  for (const Case& c : cases) EXPECT_EQ(Get(port, c.path).Field("content-type"), c.type) << c.path;
  // JSON is not a text/ type, so it goes out without a charset.
  EXPECT_EQ(Get(port, "/data.json").Field("content-type"), "application/json");
}

}  // namespace
}  // namespace appweb::testing
