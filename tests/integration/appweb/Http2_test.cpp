// HTTP/2 as clients reach it: prior knowledge on a plain port that keeps serving HTTP/1.1,
// ALPN on a secure one, Http2 off, whole files, the access log, and a stop that lets a stream
// in flight finish.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "appweb/appweb.h"
#include "tests/integration/appweb/Curl.h"
#include "tests/integration/appweb/EngineFixture.h"
#include "tests/integration/appweb/RawHttp2Client.h"
#include "tests/integration/appweb/TestClient.h"
#include "tests/integration/appweb/TestPki.h"

namespace appweb::testing {
namespace {

class Http2Test : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed (scripts/install-deps installs it)";
    if (std::system("curl --version | grep -q '^Features:.* HTTP2'") != 0) {
      GTEST_SKIP() << "this curl speaks no HTTP/2";
    }
    WriteFile("docs/a.txt", "hello h2");
    big_.resize(3 << 20);
    for (size_t i = 0; i < big_.size(); ++i) big_[i] = static_cast<char>('a' + (i * 7) % 26);
    WriteFile("docs/big.bin", big_);
  }

  std::string SecureConfig(const std::string& extra = "") {
    return "ListenSecure 127.0.0.1:0\nDocuments \"" + docs_ + "\"\nSSLCertificateFile \"" +
           pki_.serverChain + "\"\nSSLCertificateKeyFile \"" + pki_.serverKey + "\"\n" + extra;
  }
  std::string Https(int port, const std::string& path) {
    return "--cacert \"" + pki_.caCert + "\" https://localhost:" + std::to_string(port) + path;
  }
  static std::string Http(int port, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
  // The log's lines once it holds `count` of them (the writer flushes in the background), or
  // what it holds after a generous wait.
  static std::vector<std::string> LogLines(const std::string& path, size_t count) {
    std::vector<std::string> lines;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (lines.size() < count && std::chrono::steady_clock::now() < giveUp) {
      lines.clear();
      std::ifstream in(path);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return lines;
  }

  std::string big_;
  const TestPki& pki_ = SharedTestPki();
};

TEST_F(Http2Test, APlainPortTakesThePrefaceAndKeepsServingHttp11) {
  MaServer* server = StartServer("Listen 127.0.0.1:0\nDocuments \"" + docs_ + "\"\n");
  const int port = Port(server);
  CurlResult h2 = Curl("--http2-prior-knowledge " + Http(port, "/a.txt"));
  EXPECT_EQ(h2.version, "2");
  EXPECT_EQ(h2.status, 200);
  EXPECT_EQ(h2.body, "hello h2");
  CurlResult h1 = Curl(Http(port, "/a.txt"));
  EXPECT_EQ(h1.version, "1.1");
  EXPECT_EQ(h1.body, "hello h2");
  EXPECT_EQ(Curl("--http2-prior-knowledge " + Http(port, "/none")).status, 404);
  CurlResult file = Curl("--http2-prior-knowledge " + Http(port, "/big.bin"));
  EXPECT_EQ(file.body.size(), big_.size());
  EXPECT_TRUE(file.body == big_) << "a file larger than every window arrives whole";
}

TEST_F(Http2Test, ASecurePortOffersH2ByAlpnUnlessHttp2IsOff) {
  struct Case {
    const char* extra;
    const char* version;
  } cases[] = {{"", "2"}, {"Http2 off\n", "1.1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    MaServer* server = StartServer(SecureConfig(c.extra));
    const int port = Port(server);
    // Three answers on one connection, a file larger than every window among them.
    CurlResult several =
        Curl(Https(port, "/a.txt") + " " + Https(port, "/big.bin") + " " + Https(port, "/a.txt"));
    EXPECT_EQ(several.version, c.version);
    EXPECT_EQ(several.status, 200);
    // Curl writes the version and status after each answer; the last one is taken apart.
    const std::string between = "\n" + std::string(c.version) + " 200";
    const std::string expected = "hello h2" + between + big_ + between + "hello h2";
    EXPECT_EQ(several.body.size(), expected.size());
    EXPECT_TRUE(several.body == expected) << "each arrives whole";
    EXPECT_EQ(Curl("--http1.1 " + Https(port, "/a.txt")).version, "1.1");
    maStopServer(server);
  }
}

TEST_F(Http2Test, EachStreamIsOneLineOfTheAccessLog) {
  const std::string log = dir_ + "/access.log";
  MaServer* server = StartServer("Listen 127.0.0.1:0\nDocuments \"" + docs_ + "\"\nAccessLog \"" +
                                 log + "\" format=\"%m %U %H %>s %b\"\n");
  const int port = Port(server);
  Curl("--http2-prior-knowledge " + Http(port, "/a.txt"));
  Curl("--http2-prior-knowledge " + Http(port, "/none"));
  const std::vector<std::string> lines = LogLines(log, 2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "GET /a.txt HTTP/2.0 200 8");
  EXPECT_EQ(lines[1].rfind("GET /none HTTP/2.0 404 ", 0), 0u) << lines[1];
}

// The request fields a log line names read the same on both protocols, whatever the case of
// their names (HTTP/2 sends them in lower case) and however HPACK coded them (curl's second
// request on its connection names the first one's fields by their index in the dynamic table).
TEST_F(Http2Test, LoggedRequestFieldsReadTheSameOverHttp2AsOverHttp11) {
  const std::string log = dir_ + "/access.log";
  MaServer* server = StartServer(SecureConfig("AccessLog \"" + log +
                                              "\" format=\"%H %U %{User-Agent}i %{referer}i "
                                              "%{HOST}i\"\n"));
  const int port = Port(server);
  const std::string fields = "-A 'agent/1 (x)' -e http://r/p ";
  EXPECT_EQ(Curl("--http1.1 " + fields + Https(port, "/a.txt")).version, "1.1");
  EXPECT_EQ(Curl(fields + Https(port, "/a.txt") + " " + Https(port, "/none")).version, "2");
  std::vector<std::string> lines = LogLines(log, 3);
  std::sort(lines.begin(), lines.end());
  const std::string rest = " agent/1 (x) http://r/p localhost:" + std::to_string(port);
  EXPECT_EQ(lines, (std::vector<std::string>{"HTTP/1.1 /a.txt" + rest, "HTTP/2.0 /a.txt" + rest,
                                             "HTTP/2.0 /none" + rest}))
      << "one line per stream";
}

// A stop sends the first GOAWAY at once, lets the stream in flight (held by a window the client
// keeps closed) finish once the client opens it, then sends the last GOAWAY and closes. The host
// sees the connection busy while the stream lasts.
// A connection opened ahead of its use rests, then serves its first stream as the client's
// settings asked (the server may let its session go meanwhile and make it again).
TEST_F(Http2Test, AConnectionThatRestedBeforeItsFirstStreamServesItAsItsSettingsAsk) {
  using Raw = RawHttp2Client;
  WriteFile("docs/k.txt", std::string(1000, 'k'));
  MaServer* server = StartServer("Listen 127.0.0.1:0\nDocuments \"" + docs_ + "\"\n");
  Raw client(Port(server));
  ASSERT_TRUE(client.connected());
  // SETTINGS_INITIAL_WINDOW_SIZE (4) of 100 bytes.
  client.Send(std::string(Raw::kPreface) +
              Raw::Make(4, 0, 0, std::string("\0\x04", 2) + Raw::Word(100)));
  Raw::Frame frame;
  int settings = 0;
  while (settings == 0 && client.Next(frame)) {
    if (frame.type == 4 && (frame.flags & 1) == 0) ++settings;
  }
  ASSERT_EQ(settings, 1);
  client.Send(Raw::Make(4, 1, 0, ""));
  // Longer than the connection waits before it rests.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));

  client.Send(Raw::Make(1, 0x5, 1,
                        Raw::Literal(":method", "GET") + Raw::Literal(":scheme", "http") +
                            Raw::Literal(":authority", "h") + Raw::Literal(":path", "/k.txt")));
  size_t body = 0;
  size_t firstData = 0;
  bool ended = false;
  while (!ended && client.Next(frame)) {
    if (frame.type == 4 && (frame.flags & 1) == 0) ++settings;
    ASSERT_NE(frame.type, 7) << "a GOAWAY";
    if (frame.type != 0) continue;
    if (firstData == 0) {
      firstData = frame.payload.size();
      client.Send(Raw::Make(8, 0, 1, Raw::Word(1 << 20)));
    }
    body += frame.payload.size();
    ended = (frame.flags & 1) != 0;
  }
  EXPECT_EQ(body, 1000u);
  EXPECT_EQ(firstData, 100u) << "the client's stream window";
  EXPECT_EQ(settings, 1) << "the server's SETTINGS once";
}

TEST_F(Http2Test, AStopLetsTheStreamInFlightFinishBetweenTwoGoaways) {
  using Raw = RawHttp2Client;
  MaServer* server = StartServer("Listen 127.0.0.1:0\nDocuments \"" + docs_ + "\"\n");
  Raw client(Port(server));
  ASSERT_TRUE(client.connected());
  client.Send("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + Raw::Make(4, 0, 0, "") +
              Raw::Make(1, 0x5, 1,
                        Raw::Literal(":method", "GET") + Raw::Literal(":scheme", "http") +
                            Raw::Literal(":authority", "h") + Raw::Literal(":path", "/big.bin")));
  // The default window lets 65,535 bytes through, then the stream waits for the client.
  size_t body = 0;
  Raw::Frame frame;
  while (body < 65535 && client.Next(frame)) {
    if (frame.type == 0) body += frame.payload.size();
    if (frame.type == 4 && (frame.flags & 1) == 0) client.Send(Raw::Make(4, 1, 0, ""));
  }
  ASSERT_EQ(body, 65535u);
  bool busy = false;
  for (int tries = 0; tries < 500 && !busy; ++tries) {
    lock(appweb_->http->connections);
    int next = 0;
    while (auto* conn = static_cast<HttpConn*>(mprGetNextItem(appweb_->http->connections, &next)))
      busy = busy || std::atomic_ref<int>(conn->state).load() == HTTP_STATE_RUNNING;
    unlock(appweb_->http->connections);
    if (!busy) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(busy) << "a connection with a stream open is busy for the host";

  maStopServer(server);
  std::vector<uint32_t> goaways;  // their last stream ids
  while (goaways.empty() && client.Next(frame)) {
    if (frame.type == 0) body += frame.payload.size();
    if (frame.type == 7) goaways.push_back(Raw::LastStream(frame));
  }
  ASSERT_EQ(goaways, std::vector<uint32_t>{0x7fffffff}) << "the notice comes first";
  client.Send(Raw::Make(8, 0, 0, Raw::Word(1 << 24)) + Raw::Make(8, 0, 1, Raw::Word(1 << 24)));
  while (client.Next(frame)) {
    if (frame.type == 0) body += frame.payload.size();
    if (frame.type == 7) goaways.push_back(Raw::LastStream(frame));
  }
  EXPECT_EQ(body, big_.size()) << "the stream in flight finished";
  EXPECT_EQ(goaways, (std::vector<uint32_t>{0x7fffffff, 1})) << "then the last stream served";
}

}  // namespace
}  // namespace appweb::testing
