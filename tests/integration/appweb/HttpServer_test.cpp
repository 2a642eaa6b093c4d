// The HTTP/1.1 server on loopback: files, status codes, routing rules, limits, timeouts,
// keep-alive and pipelining, virtual hosts, endpoint moves and stops.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "appweb/appweb.h"
#include "appweb/model/internal/Endpoint.h"
#include "tests/integration/appweb/EngineFixture.h"
#include "tests/integration/appweb/TestClient.h"

namespace appweb::testing {
namespace {

using namespace std::chrono_literals;

// The text of secret.txt, which SetUp writes beside the docs folder, not inside it. The traversal
// test searches reply bodies for it, so no page or error text that test can receive may contain
// these words.
const std::string kSecret = "TOP SECRET OUTSIDE THE DOCUMENTS";

// Far inside the engine's default timeouts (30 s to parse, 60 s idle), far beyond the short
// ones the tests configure: a connection closed within it was closed by the configured one.
constexpr int kWellBeforeTheDefaultTimeoutsMs = 10000;

// Each test starts its own server, usually from BaseConfig plus a few directives of its own. The
// files, their lengths and the directives depend on each other: several tests compare exact
// bodies, Content-Length values and range offsets, so a change to one file's text has to be
// carried into the tests that read it.
class HttpServerTest : public EngineFixture {
 protected:
  // The names given to WriteFile lie under dir_, so "docs/..." is what the server publishes,
  // "icons/..." is reached only through the alias, and "vhost/..." only through the virtual host
  // that one test adds.
  void SetUp() override {
    EngineFixture::SetUp();
    WriteFile("docs/index.html", "<h1>home</h1>");
    WriteFile("docs/a.txt", "hello world");
    WriteFile("docs/file.cust", "custom");
    WriteFile("docs/sub/index.html", "sub index");
    WriteFile("docs/list/b.txt", "b");
    // The name holds characters that the listing has to write in two ways: as HTML entities in the
    // visible text and as percent escapes in the link.
    WriteFile("docs/list/a&<b>.txt", "x");
    // This folder gets no index.html, and the refusal test relies on that: GET /readonly/ has to
    // answer 403.
    WriteFile("docs/readonly/r.txt", "read only");
    WriteFile("docs/errors/404.html", "custom not found page");
    WriteFile("secret.txt", kSecret);
    WriteFile("icons/logo.txt", "logo bytes");
    WriteFile("vhost/index.html", "virtual host page");
    big_.resize(1 << 20);
    // Because 7 and 26 share no factor, the letters run through all 26 before they repeat (a, h,
    // o, v, c, ...). A block that is lost, doubled or moved by a power of two therefore shows up
    // in the comparison, since no power of two is a multiple of 26.
    for (size_t i = 0; i < big_.size(); ++i) big_[i] = static_cast<char>('a' + (i * 7) % 26);
    WriteFile("docs/big.bin", big_);
  }

  // The extra text goes last, after the closed Route blocks, so it is read at the top level. It
  // must consist of whole lines, each with its own newline. The value of ErrorDocument is a path
  // in the URL space and is found below the documents, as docs/errors/404.html.
  std::string BaseConfig(const std::string& extra = "") {
    // Port 0 lets the system pick a free port, so a test has to ask for the real one after the
    // start.
    return "Listen 127.0.0.1:0\n"
           "Documents \"" +
           docs_ +
           "\"\n"
           "AddType text/x-custom cust\n"
           "Header set X-Rule yes\n"
           "Header remove Accept-Ranges\n"
           "ErrorDocument 404 /errors/404.html\n"
           "Alias /icons/ \"" +
           dir_ +
           "/icons/\"\n"
           "Redirect 301 /old /new\n"
           "Redirect 410 /gone\n"
           "<Route /readonly>\n  Methods GET HEAD\n  Header add X-Route readonly\n</Route>\n"
           "<Route /list>\n  SetHandler dirHandler\n</Route>\n" +
           extra;
  }

  std::string big_;
};

TEST_F(HttpServerTest, ServesFilesWithEntityHeaders) {
  MaServer* server = StartServer(BaseConfig());
  int port = Port(server);
  ASSERT_GT(port, 0);

  Reply reply = Get(port, "/a.txt");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "hello world");
  EXPECT_EQ(reply.Field("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(reply.Field("content-length"), "11");
  EXPECT_EQ(reply.Field("server"), "libwebhost");
  EXPECT_TRUE(reply.Has("date"));
  EXPECT_TRUE(reply.Has("last-modified"));
  // A strong entity tag starts with its quote, while a weak one would start with W/. The range
  // test sends this tag back in If-Range, which calls for a strong one.
  EXPECT_EQ(reply.Field("etag").front(), '"');
  EXPECT_EQ(reply.Field("x-rule"), "yes");
  // The file answer would be free to announce ranges; the "Header remove" line in BaseConfig takes
  // the field out.
  EXPECT_FALSE(reply.Has("accept-ranges"));

  // The last argument marks the answer to a HEAD: its Content-Length of 11 describes the body a
  // GET would get, but no body follows, so a reader that trusted the length would wait for bytes
  // that never come.
  Reply head = Fetch(port, "HEAD /a.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Field("content-length"), "11");
  EXPECT_EQ(head.Field("etag"), reply.Field("etag"));

  EXPECT_EQ(Get(port, "/").body, "<h1>home</h1>");
  EXPECT_EQ(Get(port, "/sub/").body, "sub index");
  EXPECT_EQ(Get(port, "/file.cust").Field("content-type"), "text/x-custom");
  EXPECT_EQ(Get(port, "/index.html").Field("content-type"), "text/html; charset=utf-8");

  Reply big = Get(port, "/big.bin");
  EXPECT_EQ(big.status, 200);
  EXPECT_EQ(big.body.size(), big_.size());
  // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of 1 MiB; the size
  // check before it already tells a short answer from a corrupt one.
  EXPECT_TRUE(big.body == big_);
}

// One request and the answer it must get. The request is a std::string because some are put
// together at run time.
struct StatusCase {
  const char* name;
  std::string request;
  int status;
  const char* field;  // a field that must be present, or null
};

// The limits are set low so that short requests can cross them, and each request is built to cross
// the one limit it is named for. Where two answers are possible the table also fixes which one
// wins: a POST to a file is normally 405, but one with a body over the limit is 413.
TEST_F(HttpServerTest, AnswersEveryRefusalWithItsStatus) {
  MaServer* server = StartServer(BaseConfig(
      "LimitRequestBody 16\nLimitUri 128\nLimitRequestHeaderLines 8\nLimitRequestHeader 1024\n"));
  int port = Port(server);
  // With its slash this is 201 bytes, over the URI limit of 128, while the whole header stays well
  // under 1024, so only the URI limit can refuse it.
  const std::string longUri = "/" + std::string(200, 'u');
  // Twelve short fields and the Host field make 13 lines against a limit of 8. Together they stay
  // far below 1024 bytes, so it is the count that refuses them and not the size.
  const std::string manyFields = [] {
    std::string s;
    for (int i = 0; i < 12; ++i) s += "X-F" + std::to_string(i) + ": v\r\n";
    return s;
  }();
  // The body limit is 16 bytes. "Body too large" declares 17 and sends none of them, so the
  // refusal must come from the header alone. "Chunked too large" sends a chunk of hex 10, which is
  // 16 bytes and just fits, then one byte more, so the limit has to be applied to the running
  // total and not to each chunk.
  const StatusCase cases[] = {
      {"missing file", "GET /nothing.txt HTTP/1.1\r\nHost: h\r\n\r\n", 404, nullptr},
      {"post to a file", "POST /a.txt HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nab", 405,
       "allow"},
      {"delete", "DELETE /a.txt HTTP/1.1\r\nHost: h\r\n\r\n", 405, "allow"},
      {"route methods", "PUT /readonly/r.txt HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n", 405,
       "allow"},
      {"no host on 1.1", "GET /a.txt HTTP/1.1\r\n\r\n", 400, nullptr},
      {"malformed", "GARBAGE\r\n\r\n", 400, nullptr},
      {"bad version", "GET / HTTP/3.7\r\nHost: h\r\n\r\n", 505, nullptr},
      {"long uri", "GET " + longUri + " HTTP/1.1\r\nHost: h\r\n\r\n", 414, nullptr},
      {"many fields", "GET / HTTP/1.1\r\nHost: h\r\n" + manyFields + "\r\n", 431, nullptr},
      {"large field", "GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(2000, 'v') + "\r\n\r\n", 431,
       nullptr},
      {"body too large", "POST /a.txt HTTP/1.1\r\nHost: h\r\nContent-Length: 17\r\n\r\n", 413,
       nullptr},
      {"chunked too large",
       "POST /a.txt HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: "
       "chunked\r\n\r\n10\r\n0123456789abcdef\r\n1\r\nx\r\n0\r\n\r\n",
       413, nullptr},
      {"directory without slash", "GET /sub?q=1 HTTP/1.1\r\nHost: h\r\n\r\n", 301, "location"},
      {"directory without index", "GET /readonly/ HTTP/1.1\r\nHost: h\r\n\r\n", 403, nullptr},
      {"redirect", "GET /old/page.html HTTP/1.1\r\nHost: h\r\n\r\n", 301, "location"},
      {"gone", "GET /gone HTTP/1.1\r\nHost: h\r\n\r\n", 410, nullptr},
  };
  for (const auto& c : cases) {
    Reply reply = Fetch(port, c.request);
    EXPECT_EQ(reply.status, c.status) << c.name;
    if (c.field != nullptr) {
      EXPECT_TRUE(reply.Has(c.field)) << c.name;
    }
    // Error pages name their status number, except for 404: BaseConfig replaces that page with a
    // custom one whose text has no number in it.
    if (c.status >= 400 && c.status != 404) {
      EXPECT_NE(reply.body.find(std::to_string(c.status)), std::string::npos) << c.name;
    }
  }
  {
    // Behind a pipelined request, a request line longer than the whole header limit is still a
    // long URI, not a large header.
    Client client(port);
    // The second request line never ends: no space, version or line break follows the 3000
    // letters. The server must answer from an incomplete line instead of waiting for the rest.
    ASSERT_TRUE(
        client.Send("GET /a.txt HTTP/1.1\r\nHost: h\r\n\r\nGET /" + std::string(3000, 'u')));
    Reply first, second;
    ASSERT_TRUE(client.Read(first));
    ASSERT_TRUE(client.Read(second));
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(second.status, 414);
  }
  // The redirect to the folder adds the slash before the query and keeps the query itself.
  EXPECT_EQ(Get(port, "/sub?q=1").Field("location"), "/sub/?q=1");
  // Only the prefix /old is replaced; what follows it, /page.html, is carried over to the new
  // location.
  EXPECT_EQ(Get(port, "/old/page.html").Field("location"), "/new/page.html");
  // The Allow field lists the methods of the route that refused the request, in the order its
  // Methods line gives them.
  EXPECT_EQ(Fetch(port, "PUT /readonly/r.txt HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n")
                .Field("allow"),
            "GET, HEAD");
}

TEST_F(HttpServerTest, NeverServesAnythingOutsideTheDocuments) {
  MaServer* server = StartServer(BaseConfig());
  int port = Port(server);
  // Each target spells a climb out of the folder differently: plain dots, percent escapes in
  // either case, an escaped slash, backslashes, an escaped NUL, overlong UTF-8 forms of the dot,
  // the absolute form with a host, and a climb that starts from the alias. A new way of decoding
  // or joining paths should get its own entry here.
  const char* hostile[] = {
      "/../secret.txt",           "/sub/../../secret.txt",
      "/%2e%2e/secret.txt",       "/%2E%2E%2Fsecret.txt",
      "/..%2fsecret.txt",         "/..%5csecret.txt",
      "/..\\secret.txt",          "/sub/..%00/secret.txt",
      "/%c0%ae%c0%ae/secret.txt", "/%e0%80%ae%e0%80%ae/secret.txt",
      "/icons/../secret.txt",     "/icons/%2e%2e/secret.txt",
      "http://h/../secret.txt",   "/./.././secret.txt",
      "//../secret.txt",          "/....//secret.txt",
  };
  for (const char* target : hostile) {
    // The target goes into the request line exactly as written, so the server sees the dot
    // segments that many HTTP clients would fold away before sending.
    Reply reply = Fetch(
        port, std::string("GET ") + target + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    // Either answer will do: 400 when the target is refused as malformed, 404 when it is resolved
    // to a name that does not exist below the documents.
    EXPECT_TRUE(reply.status == 400 || reply.status == 404) << target << " -> " << reply.status;
    EXPECT_EQ(reply.body.find(kSecret), std::string::npos) << target;
    // An error page must not reveal where the documents lie on the disk either.
    EXPECT_EQ(reply.body.find(dir_), std::string::npos) << target;
  }
  // An absolute path in the target stays below the documents.
  Reply absolute = Get(port, dir_ + "/secret.txt");
  EXPECT_EQ(absolute.status, 404);
  EXPECT_EQ(absolute.body, "custom not found page");
  // The alias serves its own folder and nothing beside it.
  EXPECT_EQ(Get(port, "/icons/logo.txt").body, "logo bytes");
}

// The validators come from a first, plain answer and are then sent back, so the test does not
// depend on how the server builds a tag or on when the file was written.
TEST_F(HttpServerTest, ConditionalAndRangeRequests) {
  MaServer* server = StartServer(BaseConfig());
  int port = Port(server);
  Reply full = Get(port, "/a.txt");
  const std::string etag = full.Field("etag");
  const std::string modified = full.Field("last-modified");

  // A null body or contentRange means the value is not checked, whereas an empty body must really
  // be empty, as it is for 304.
  struct Case {
    std::string fields;
    int status;
    const char* body;
    const char* contentRange;
  };
  // The file has 11 bytes, at offsets 0 to 10. "-5" asks for the last five, so it starts at 11 - 5
  // = 6 and gives the same bytes as "6-". A range from 50 starts past the end and gets 416 with
  // the size alone. Two ranges in one request get the whole file with 200, and so does a range
  // whose If-Range tag no longer matches.
  const Case cases[] = {
      {"If-None-Match: " + etag + "\r\n", 304, "", nullptr},
      {"If-None-Match: \"nope\"\r\n", 200, "hello world", nullptr},
      {"If-Modified-Since: " + modified + "\r\n", 304, "", nullptr},
      {"If-Modified-Since: Thu, 01 Jan 1970 00:00:00 GMT\r\n", 200, "hello world", nullptr},
      {"If-Match: \"nope\"\r\n", 412, nullptr, nullptr},
      {"Range: bytes=0-4\r\n", 206, "hello", "bytes 0-4/11"},
      {"Range: bytes=-5\r\n", 206, "world", "bytes 6-10/11"},
      {"Range: bytes=6-\r\n", 206, "world", "bytes 6-10/11"},
      {"Range: bytes=50-60\r\n", 416, nullptr, "bytes */11"},
      {"Range: bytes=0-1,3-4\r\n", 200, "hello world", nullptr},
      {"Range: bytes=0-4\r\nIf-Range: " + etag + "\r\n", 206, "hello", "bytes 0-4/11"},
      {"Range: bytes=0-4\r\nIf-Range: \"old\"\r\n", 200, "hello world", nullptr},
  };
  for (const auto& c : cases) {
    Reply reply = Get(port, "/a.txt", "h", c.fields);
    EXPECT_EQ(reply.status, c.status) << c.fields;
    if (c.body != nullptr) {
      EXPECT_EQ(reply.body, c.body) << c.fields;
    }
    if (c.contentRange != nullptr) {
      EXPECT_EQ(reply.Field("content-range"), c.contentRange) << c.fields;
    }
  }
  // Both ends of a range are included: 899999 - 100000 + 1 = 800000 bytes. The part starts and
  // stops inside the file, so a wrong offset or a wrong stop both show.
  Reply bigRange = Get(port, "/big.bin", "h", "Range: bytes=100000-899999\r\n");
  EXPECT_EQ(bigRange.status, 206);
  EXPECT_TRUE(bigRange.body == big_.substr(100000, 800000));
}

TEST_F(HttpServerTest, RouteRulesAndListings) {
  MaServer* server = StartServer(BaseConfig());
  int port = Port(server);
  Reply routed = Get(port, "/readonly/r.txt");
  EXPECT_EQ(routed.body, "read only");
  EXPECT_EQ(routed.Field("x-route"), "readonly");
  // The route's own header is added to the server-wide one and does not replace it.
  EXPECT_EQ(routed.Field("x-rule"), "yes");

  Reply missing = Get(port, "/nothing/here");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "custom not found page");
  EXPECT_EQ(missing.Field("content-type"), "text/html; charset=utf-8");

  Reply listing = Get(port, "/list/");
  EXPECT_EQ(listing.status, 200);
  EXPECT_EQ(listing.Field("content-type"), "text/html; charset=utf-8");
  EXPECT_NE(listing.body.find("href=\"b.txt\""), std::string::npos) << listing.body;
  EXPECT_NE(listing.body.find("a&amp;&lt;b&gt;.txt"), std::string::npos) << listing.body;
  EXPECT_NE(listing.body.find("href=\"a%26%3Cb%3E.txt\""), std::string::npos) << listing.body;
  // No raw tag from the file name may reach the page. This also means the listing's own markup
  // cannot use this tag without failing here.
  EXPECT_EQ(listing.body.find("<b>"), std::string::npos);
}

// The host name is compared without regard to case and without its port, and a name that no
// virtual host claims falls back to the main documents. The last request names the virtual host in
// its target and another host in the Host field: the target wins.
TEST_F(HttpServerTest, VirtualHostsByHostHeader) {
  MaServer* server =
      StartServer(BaseConfig("<VirtualHost *>\n  ServerName vhost.example\n"
                             "  Documents \"" +
                             dir_ + "/vhost\"\n</VirtualHost>\n"));
  int port = Port(server);
  EXPECT_EQ(Get(port, "/", "vhost.example").body, "virtual host page");
  EXPECT_EQ(Get(port, "/", "VHOST.example:1234").body, "virtual host page");
  EXPECT_EQ(Get(port, "/", "other.example").body, "<h1>home</h1>");
  EXPECT_EQ(
      Fetch(port, "GET http://vhost.example/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
          .body,
      "virtual host page");
}

TEST_F(HttpServerTest, KeepAliveAndPipelining) {
  // The limit counts the requests of one connection, so each block below opens a client of its own
  // and sends at most three.
  MaServer* server = StartServer(BaseConfig("LimitKeepAlive 3\n"));
  int port = Port(server);
  {
    Client client(port);
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(client.Send("GET /a.txt HTTP/1.1\r\nHost: h\r\n\r\n"));
      Reply reply;
      ASSERT_TRUE(client.Read(reply));
      EXPECT_EQ(reply.body, "hello world");
      // Staying open is the default in HTTP/1.1, so the answers before the last one say nothing
      // about the connection.
      EXPECT_FALSE(reply.Has("connection"));
    }
    // The third request reaches the keep-alive limit: answered, then the connection closes.
    ASSERT_TRUE(client.Send("GET /a.txt HTTP/1.1\r\nHost: h\r\n\r\n"));
    Reply last;
    ASSERT_TRUE(client.Read(last));
    EXPECT_EQ(last.Field("connection"), "close");
    EXPECT_TRUE(client.WaitClosed(2000));
  }
  {
    // Three requests go out in one write. The POST is refused, yet its chunked body must still be
    // read up to the final empty chunk, or the server would take "3" for the start of the next
    // request and the HEAD would go wrong.
    Client client(port);
    ASSERT_TRUE(
        client.Send("GET /a.txt HTTP/1.1\r\nHost: h\r\n\r\n"
                    "POST /a.txt HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
                    "3\r\nabc\r\n0\r\n\r\n"
                    "HEAD /index.html HTTP/1.1\r\nHost: h\r\n\r\n"));
    Reply first, second, third;
    ASSERT_TRUE(client.Read(first));
    ASSERT_TRUE(client.Read(second));
    // Without the flag the reader would wait for the 13 bytes of "<h1>home</h1>" that the
    // Content-Length announces and a HEAD never sends.
    ASSERT_TRUE(client.Read(third, true));
    EXPECT_EQ(first.body, "hello world");
    EXPECT_EQ(second.status, 405);
    EXPECT_EQ(third.status, 200);
    EXPECT_EQ(third.Field("content-length"), "13");
  }
  {
    // HTTP/1.0 turns the defaults around: a request needs no Host field, and the connection closes
    // after the answer unless the client asks to keep it, as the next block does.
    Client client(port);
    ASSERT_TRUE(client.Send("GET /a.txt HTTP/1.0\r\n\r\n"));
    Reply reply;
    ASSERT_TRUE(client.Read(reply));
    EXPECT_EQ(reply.body, "hello world");
    EXPECT_TRUE(client.WaitClosed(2000));
  }
  {
    Client client(port);
    ASSERT_TRUE(client.Send("GET /a.txt HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    Reply reply;
    ASSERT_TRUE(client.Read(reply));
    EXPECT_EQ(reply.Field("connection"), "keep-alive");
    ASSERT_TRUE(client.Send("GET /a.txt HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    ASSERT_TRUE(client.Read(reply));
    EXPECT_EQ(reply.body, "hello world");
  }
  {
    Client client(port);
    ASSERT_TRUE(
        client.Send("PUT /a.txt HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\n"
                    "Content-Length: 4\r\n\r\n"));
    // The interim answer is read as a reply of its own before the body is sent, so the test fails
    // if the server waits for the body first. The final status then follows on the same
    // connection.
    Reply interim;
    ASSERT_TRUE(client.Read(interim));
    EXPECT_EQ(interim.status, 100);
    ASSERT_TRUE(client.Send("body"));
    Reply final;
    ASSERT_TRUE(client.Read(final));
    EXPECT_EQ(final.status, 405);
  }
}

// A connection that waits for its next request reads what arrives until the socket is empty:
// bytes left behind by a read that filled its buffer get no new readiness event.
TEST_F(HttpServerTest, AKeepAliveConnectionReadsARequestLargerThanOneRead) {
  MaServer* server = StartServer(BaseConfig());
  const std::string get = "GET /a.txt HTTP/1.1\r\nHost: h\r\n";
  const std::string plain = get + "\r\n";
  std::string burst;
  // One plain request is 32 bytes, so the burst is 3200 bytes and goes past a read of 2 KiB, with
  // requests still left for the reads after it.
  for (int i = 0; i < 100; ++i) burst += plain;
  struct Case {
    const char* name;
    std::string bytes;
    int requests;
  };
  // The count is the number of answers each burst must bring. In the last case the request line
  // and Host take 30 bytes, so the padding is 2048 - 30 - 11 = 2007 letters and the request ends
  // exactly where the buffer does: a full buffer with nothing left behind it.
  const Case cases[] = {
      {"one long header", get + "X-Pad: " + std::string(6000, 'p') + "\r\n\r\n", 1},
      {"pipelined past one read", burst, 100},
      // A connection's first read takes 2 KiB; "X-Pad: " and the two CRLFs are 11 bytes.
      {"a header of exactly the first read",
       get + "X-Pad: " + std::string(2048 - get.size() - 11, 'p') + "\r\n\r\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(Port(server));
    // A complete exchange comes first, so that the bytes under test reach a connection that is
    // already waiting for its next request and not a new one.
    ASSERT_TRUE(client.Send(plain));
    Reply reply;
    ASSERT_TRUE(client.Read(reply));
    ASSERT_TRUE(client.Send(c.bytes));
    for (int i = 0; i < c.requests; ++i) {
      ASSERT_TRUE(client.Read(reply)) << "answer " << i;
      EXPECT_EQ(reply.body, "hello world");
    }
  }
}

TEST_F(HttpServerTest, BodyLimitFollowsTheLiveEndpointValue) {
  MaServer* server = StartServer(BaseConfig("LimitRequestBody 8\n"));
  HttpEndpoint* endpoint = Endpoint(server);
  const std::string post =
      "POST /a.txt HTTP/1.1\r\nHost: h\r\nContent-Length: 12\r\n\r\n123456789012";
  EXPECT_EQ(Fetch(endpoint->port, post).status, 413);
  // The limit is changed while the server runs and may be reading it on another thread, hence the
  // atomic store. The 12 byte body was over the old limit of 8 and is under the new one of 64, so
  // the same request now passes the limit and gets the 405 that a POST to a file earns.
  std::atomic_ref<int64_t>(endpoint->limits->receiveBodySize).store(64);
  EXPECT_EQ(Fetch(endpoint->port, post).status, 405);
}

// Three ways to hold a connection: slow starts a header and never ends it, silent sends nothing at
// all, and idle rests after a complete exchange. The first two are subject to the parse timeout,
// the third to the inactivity timeout.
TEST_F(HttpServerTest, SlowAndIdleClientsAreTimedOutWithoutStallingOthers) {
  MaServer* server = StartServer(BaseConfig(
      "RequestParseTimeout 300msecs\nInactivityTimeout 400msecs\nRequestTimeout 2secs\n"));
  int port = Port(server);
  Client slow(port);
  Client silent(port);
  Client idle(port);
  ASSERT_TRUE(slow.Send("GET /a.txt HTTP/1.1\r\n"));
  ASSERT_TRUE(idle.Send("GET /a.txt HTTP/1.1\r\nHost: h\r\n\r\n"));
  Reply first;
  ASSERT_TRUE(idle.Read(first));
  // Meanwhile others are served at once.
  for (int i = 0; i < 5; ++i) {
    // These letters never complete the header. The pauses add up to 250 ms, under the parse
    // timeout of 300 ms, so the connection should still be open for each of them.
    ASSERT_TRUE(slow.Send("X"));
    EXPECT_EQ(Get(port, "/a.txt").status, 200);
    std::this_thread::sleep_for(50ms);
  }
  // The defaults would hold each of them for thirty seconds or more: closing well before that
  // is the work of the configured timeouts.
  EXPECT_TRUE(slow.WaitClosed(kWellBeforeTheDefaultTimeoutsMs)) << "the parse timeout";
  EXPECT_TRUE(silent.WaitClosed(kWellBeforeTheDefaultTimeoutsMs)) << "the parse timeout";
  EXPECT_TRUE(idle.WaitClosed(kWellBeforeTheDefaultTimeoutsMs)) << "the inactivity timeout";
}

TEST_F(HttpServerTest, ConnectionLimitAnswers503) {
  MaServer* server = StartServer(BaseConfig("LimitConnections 2\n"));
  int port = Port(server);
  // Held by pointer so that the test can close this connection in the middle and free its slot.
  auto a = std::make_unique<Client>(port);
  Client b(port);
  ASSERT_TRUE(a->Send("GET /a.txt HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(b.Send("GET /a.txt HTTP/1.1\r\nHost: h\r\n\r\n"));
  // Reading both answers proves that the server has accepted and counted both connections before
  // the third one arrives.
  Reply ra, rb;
  ASSERT_TRUE(a->Read(ra));
  ASSERT_TRUE(b.Read(rb));
  Reply refused = Get(port, "/a.txt");
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.Field("connection"), "close");
  a.reset();
  // Once a slot is free again, new connections are served.
  bool served = false;
  // The server notices the closed connection in its own time, so the test asks again for about a
  // second before giving up.
  for (int i = 0; i < 50 && !served; ++i) {
    served = Get(port, "/a.txt").status == 200;
    if (!served) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(served);
}

TEST_F(HttpServerTest, ClientLimitCountsAddressesNotConnections) {
  // A dual-stack listener sees 127.0.0.1 and ::1 as two clients.
  MaServer* server = StartServer("Listen [::]:0\nDocuments \"" + docs_ + "\"\nLimitClients 1\n");
  int port = Port(server);
  Client first(port);
  Client second(port);
  for (Client* c : {&first, &second}) {
    ASSERT_TRUE(c->Send("GET /a.txt HTTP/1.1\r\nHost: h\r\n\r\n"));
    Reply reply;
    ASSERT_TRUE(c->Read(reply));
    EXPECT_EQ(reply.status, 200);
  }
  // The last argument makes the client connect over IPv6, which gives the server a second address
  // to count.
  Client other(port, nullptr, 5000, true);
  ASSERT_TRUE(other.Send("GET /a.txt HTTP/1.1\r\nHost: h\r\n\r\n"));
  Reply refused;
  ASSERT_TRUE(other.Read(refused));
  EXPECT_EQ(refused.status, 503);
}

// Tells whether a connection of this endpoint is past the state in which it waits for a request.
// The list stays locked for the whole walk so that no connection leaves it between two steps, and
// the walk has no early return, so the unlock is always reached. The state is loaded atomically
// because the thread that serves the connection may change it meanwhile.
bool AnyBusy(Http* http, HttpEndpoint* endpoint) {
  bool busy = false;
  lock(http->connections);
  int next = 0;
  while (auto* conn = static_cast<HttpConn*>(mprGetNextItem(http->connections, &next))) {
    if (conn->endpoint == endpoint &&
        std::atomic_ref<int>(conn->state).load() != HTTP_STATE_BEGIN) {
      busy = true;
    }
  }
  unlock(http->connections);
  return busy;
}

// Stopping and destroying differ: after a stop the port refuses new clients but open connections
// go on being served, while destroying the endpoint closes them, even one in the middle of a
// request.
TEST_F(HttpServerTest, DestroyingAnEndpointClosesARequestInFlight) {
  MaServer* server = StartServer(BaseConfig());
  HttpEndpoint* endpoint = Endpoint(server);
  Http* http = server->http;
  int port = endpoint->port;
  Client idle(port);
  Client busy(port);
  ASSERT_TRUE(idle.Send("GET /a.txt HTTP/1.1\r\nHost: h\r\n\r\n"));
  Reply reply;
  ASSERT_TRUE(idle.Read(reply));
  // Only 7 of the 100 announced bytes are sent, so the server keeps waiting for the body and the
  // request stays in flight.
  ASSERT_TRUE(busy.Send("POST /a.txt HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\npartial"));
  bool seen = false;
  // Send returns before the server has read the request, so the test waits, for up to about a
  // second, until the connection shows as busy. Stopping earlier could miss the case under test.
  for (int i = 0; i < 200 && !seen; ++i) {
    seen = AnyBusy(http, endpoint);
    if (!seen) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(seen);
  maStopServer(server);
  // Stopped: no new connections, the old ones still served.
  Client refused(port);
  EXPECT_FALSE(refused.connected());
  ASSERT_TRUE(idle.Send("GET /a.txt HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(idle.Read(reply));
  EXPECT_EQ(reply.status, 200);

  // The server leaves the host's list first, so that nobody walking the list finds a server whose
  // endpoint is already gone.
  mprRemoveItem(appweb_->servers, server);
  httpDestroyEndpoint(endpoint);
  EXPECT_TRUE(busy.WaitClosed(2000));
  EXPECT_TRUE(idle.WaitClosed(2000));
}

// Opens a listening socket on a loopback port the system picks and returns that port. The
// descriptor goes to the caller through fd, and the port stays taken until the caller closes it.
int HeldPort(int& fd) {
  fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd, 1);
  // The bind asked for port 0, so the number actually given has to be read back from the socket.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

TEST_F(HttpServerTest, EndpointMovesToANewPort) {
  MaServer* server = StartServer(BaseConfig());
  HttpEndpoint* endpoint = Endpoint(server);
  int oldPort = endpoint->port;
  Client before(oldPort);
  ASSERT_TRUE(before.Send("GET /a.txt HTTP/1.1\r\nHost: h\r\n\r\n"));
  Reply first;
  ASSERT_TRUE(before.Read(first));

  int holder = -1;
  int taken = HeldPort(holder);
  // The endpoint is stopped before its port changes, since the start is what binds the port it
  // finds in the field. The first start fails on a port that is held, and the same endpoint must
  // still be able to start afterwards on another.
  httpStopEndpoint(endpoint);
  endpoint->port = taken;
  EXPECT_LT(httpStartEndpoint(endpoint), 0);
  EXPECT_NE(Log().find("127.0.0.1:" + std::to_string(taken)), std::string::npos) << Log();
  EXPECT_NE(Log().find("in use"), std::string::npos) << Log();
  ::close(holder);

  // Taking a port and letting it go yields a number that was free a moment ago. No client
  // connected to it, so no old connection lingers on it.
  int free = HeldPort(holder);
  ::close(holder);
  endpoint->port = free;
  ASSERT_EQ(httpStartEndpoint(endpoint), 0);
  EXPECT_EQ(Get(free, "/a.txt").body, "hello world");
  Client gone(oldPort);
  EXPECT_FALSE(gone.connected());
  // A connection made before the move keeps being served.
  ASSERT_TRUE(before.Send("GET /a.txt HTTP/1.1\r\nHost: h\r\n\r\n"));
  Reply reply;
  ASSERT_TRUE(before.Read(reply));
  EXPECT_EQ(reply.status, 200);
}

TEST_F(HttpServerTest, ListensOnIpv6) {
  MaServer* server = StartServer("Listen [::1]:0\nDocuments \"" + docs_ + "\"\n");
  int port = Port(server);
  Client client(port, nullptr, 5000, true);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.Send("GET /a.txt HTTP/1.1\r\nHost: [::1]\r\n\r\n"));
  Reply reply;
  ASSERT_TRUE(client.Read(reply));
  EXPECT_EQ(reply.body, "hello world");
}

TEST_F(HttpServerTest, ClientsThatVanishMidResponseHurtNoOne) {
  // At 16 MiB the answer is still being sent when the client leaves after its first few kilobytes.
  WriteFile("docs/huge.bin", std::string(16 << 20, 'h'));
  MaServer* server = StartServer(BaseConfig());
  int port = Port(server);
  for (int i = 0; i < 10; ++i) {
    Client client(port);
    // Even rounds ask for the whole file and odd ones for all but its first byte, so both a full
    // and a partial answer are cut off.
    ASSERT_TRUE(client.Send(i % 2 == 0
                                ? "GET /huge.bin HTTP/1.1\r\nHost: h\r\n\r\n"
                                : "GET /huge.bin HTTP/1.1\r\nHost: h\r\nRange: bytes=1-\r\n\r\n"));
    Reply partial;
    // The read stops after 4096 bytes with the body unfinished, so false is the expected result
    // here.
    EXPECT_FALSE(client.Read(partial, false, 4096));
    client.Abort();
  }
  // The process is still alive (no SIGPIPE) and serving.
  EXPECT_EQ(Get(port, "/a.txt").body, "hello world");
}

TEST_F(HttpServerTest, ThousandsOfIdleConnectionsStarveNoOne) {
  // A starved request would be answered only once the idle ones had timed out and gone.
  MaServer* server = StartServer(BaseConfig("InactivityTimeout 5secs\n"));
  int port = Port(server);
  std::vector<std::unique_ptr<Client>> idle;
  // Half of the connections send a request, whose answer is left unread, and then rest; the other
  // half send nothing. The server thus holds both kinds of idle connection at once.
  for (int i = 0; i < 2000; ++i) {
    idle.push_back(std::make_unique<Client>(port));
    ASSERT_TRUE(idle.back()->connected()) << i;
    if (i % 2 == 0) {
      ASSERT_TRUE(idle.back()->Send("GET /a.txt HTTP/1.1\r\nHost: h\r\n\r\n"));
    }
  }
  EXPECT_EQ(Get(port, "/a.txt").body, "hello world");
  // A wait of zero only looks at the present state. If the last connection were already closed,
  // the answer above might have come only because the idle ones had gone.
  EXPECT_FALSE(idle.back()->WaitClosed(0)) << "answered while the idle connections were held";
  // All of them are timed out and leave the connection list.
  bool drained = false;
  // The connections that sent nothing are still waiting to be parsed, and that timeout keeps its
  // default of 30 s here, so the list may need far longer than the configured 5 s to empty.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!drained && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
    drained = mprGetListLength(server->http->connections) == 0;
  }
  EXPECT_TRUE(drained);
  // The first connection sent a request and the last one did not, so the two checks cover one of
  // each kind.
  EXPECT_TRUE(idle.front()->WaitClosed(kWellBeforeTheDefaultTimeoutsMs));
  EXPECT_TRUE(idle.back()->WaitClosed(kWellBeforeTheDefaultTimeoutsMs));
}

TEST_F(HttpServerTest, ManyClientsAtOnce) {
  MaServer* server = StartServer(BaseConfig());
  int port = Port(server);
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread number is copied because the loop variable changes while the threads run;
    // everything else is shared by reference and outlives them, since they are joined before the
    // test ends.
    threads.emplace_back([&, t] {
      Client client(port);
      for (int i = 0; i < 50; ++i) {
        // The offset by thread number makes the threads ask for the large file at different steps,
        // so large and small answers overlap.
        const char* path = (i + t) % 3 == 0 ? "/big.bin" : "/a.txt";
        // A failed send or read ends the thread early, and the missing answers then show in the
        // total.
        if (!client.Send(std::string("GET ") + path + " HTTP/1.1\r\nHost: h\r\n\r\n")) return;
        Reply reply;
        if (!client.Read(reply)) return;
        if (reply.status == 200) ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  // 8 threads with 50 requests each make 400. Each thread uses a single connection, so the default
  // keep-alive limit has to allow at least 50 requests.
  EXPECT_EQ(ok.load(), 400);
}

}  // namespace
}  // namespace appweb::testing
