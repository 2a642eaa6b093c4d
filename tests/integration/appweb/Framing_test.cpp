// Raw requests against a live server: every framing rule with its status, and proof that
// nothing after a refused request is read as a request of its own. Each request is followed
// by a pipelined GET, so a smuggled request would show up as a second response.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/integration/appweb/EngineFixture.h"
#include "tests/integration/appweb/TestClient.h"

namespace appweb::testing {
namespace {

const std::string kFollower = "GET /a.txt HTTP/1.1\r\nHost: h\r\n\r\n";
// Behind requests that must pass: the last response closes the connection.
const std::string kLast = "GET /a.txt HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";

struct FramingCase {
  const char* name;
  std::string request;
  std::vector<int> statuses;  // every response the connection gives, in order
};

// Sends `bytes` and reads responses until one announces the close, then checks that the
// server does close: no further response can hide behind it.
std::vector<int> Exchange(int port, const std::string& bytes, bool& closed) {
  Client client(port, nullptr, 2000);
  std::vector<int> statuses;
  closed = false;
  if (!client.Send(bytes)) return statuses;
  for (int i = 0; i < 4; ++i) {
    Reply reply;
    if (!client.Read(reply)) break;
    statuses.push_back(reply.status);
    if (reply.Field("connection") == "close") {
      closed = client.WaitClosed(2000);
      break;
    }
  }
  return statuses;
}

class FramingTest : public EngineFixture {};

TEST_F(FramingTest, RefusesWhatCannotBeFramedAndReadsNothingAfterIt) {
  WriteFile("docs/a.txt", "hello");
  WriteFile("docs/index.html", "home");
  MaServer* server = StartServer("Listen 127.0.0.1:0\nDocuments \"" + docs_ +
                                 "\"\nLimitRequestHeader 2048\nLimitUri 512\n");
  int port = Port(server);
  const std::string post = "POST /a.txt HTTP/1.1\r\nHost: h\r\n";
  const std::string te = post + "Transfer-Encoding: ";
  // A body that a lenient reader would take for the next request.
  const std::string smuggled = "\r\n\r\n0\r\n\r\n" + kFollower;
  const std::string chunked = te + "chunked\r\n\r\n";
  const FramingCase cases[] = {
      {"gzip", te + "gzip" + smuggled, {400}},
      {"identity", te + "identity" + smuggled, {400}},
      {"unknown coding", te + "pigeons" + smuggled, {400}},
      {"chunked then deflate", te + "chunked, deflate" + smuggled, {400}},
      {"chunked twice", te + "chunked, chunked" + smuggled, {400}},
      {"empty coding", te + smuggled, {400}},
      {"quoted chunked", te + "\"chunked\"" + smuggled, {400}},
      {"coding before chunked", te + "gzip, chunked" + smuggled, {501}},
      {"both framings",
       post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + kFollower,
       {400}},
      {"chunked from 1.0", "POST /a.txt HTTP/1.0\r\nTransfer-Encoding: chunked" + smuggled, {400}},
      {"obs-fold",
       "GET /a.txt HTTP/1.1\r\nHost: h\r\nFoo: bar\r\n Content-Length: 38\r\n\r\n" + kFollower,
       {400}},
      {"bad chunk size", chunked + "zz\r\n" + kFollower, {400}},
      {"bad chunk extension", chunked + "1;\x01\r\nx\r\n0\r\n\r\n" + kFollower, {400}},
      {"chunk data without CRLF", chunked + "1\r\nxy\r\n0\r\n\r\n" + kFollower, {400}},
      {"space in the target", "GET /a b HTTP/1.1\r\nHost: h\r\n\r\n" + kFollower, {400}},
      {"two-digit minor", "GET / HTTP/1.10\r\nHost: h\r\n\r\n" + kFollower, {400}},
      {"lower-case protocol", "GET / http/1.1\r\nHost: h\r\n\r\n" + kFollower, {400}},
      {"trailing blank", "GET / HTTP/1.1 \r\nHost: h\r\n\r\n" + kFollower, {400}},
      {"other major version", "GET / HTTP/2.0\r\nHost: h\r\n\r\n" + kFollower, {505}},
      {"header over the limit",
       "GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(3000, 'x') + "\r\n\r\n" + kFollower,
       {431}},
      {"long target", "GET /" + std::string(600, 'u') + " HTTP/1.1\r\nHost: h\r\n\r\n", {414}},
      {"blank in Host", "GET / HTTP/1.1\r\nHost: exa mple.com\r\n\r\n" + kFollower, {400}},
      {"tab in Host", "GET / HTTP/1.1\r\nHost: exa\tmple.com\r\n\r\n" + kFollower, {400}},
      {"slash in Host", "GET / HTTP/1.1\r\nHost: a/b\r\n\r\n" + kFollower, {400}},
      {"two Hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n" + kFollower, {400}},
      // What must still pass.
      {"empty line after a body", post + "Content-Length: 2\r\n\r\nab\r\n" + kLast, {405, 200}},
      {"chunk extensions", chunked + "2;a=\"b c\"\r\nab\r\n0\r\n\r\n" + kLast, {405, 200}},
      {"absolute form without a path",
       "GET http://h:1234?q=1 HTTP/1.1\r\nHost: h\r\n\r\n" + kLast,
       {200, 200}},
      {"IPv6 literal Host", "GET / HTTP/1.1\r\nHost: [::1]:80\r\n\r\n" + kLast, {200, 200}},
  };
  for (const auto& c : cases) {
    bool closed = false;
    EXPECT_EQ(Exchange(port, c.request, closed), c.statuses) << c.name;
    EXPECT_TRUE(closed) << c.name;
  }
}

}  // namespace
}  // namespace appweb::testing
