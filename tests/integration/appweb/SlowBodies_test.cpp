// Clients that send request bodies slowly: a body that cannot change the answer is not waited
// for, and a body that trickles in is timed out, so such clients never crowd out others.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/integration/appweb/EngineFixture.h"
#include "tests/integration/appweb/TestClient.h"

namespace appweb::testing {
namespace {

class SlowBodiesTest : public EngineFixture {};

TEST_F(SlowBodiesTest, AnswersBeforeTheBodyAndServesEveryoneElse) {
  WriteFile("docs/a.txt", "hello");
  MaServer* server = StartServer("Listen 127.0.0.1:0\nDocuments \"" + docs_ +
                                 "\"\nRedirect 302 /moved /a.txt\nRedirect 410 /gone\n");
  int port = Port(server);
  const char* targets[] = {"/a.txt", "/gone", "/moved"};
  const int expected[] = {405, 410, 302};
  constexpr int kSlowClients = 1000;
  std::vector<std::unique_ptr<Client>> slow;
  for (int i = 0; i < kSlowClients; ++i) {
    slow.push_back(std::make_unique<Client>(port));
    ASSERT_TRUE(slow.back()->connected()) << i;
    ASSERT_TRUE(slow.back()->Send(std::string("POST ") + targets[i % 3] +
                                  " HTTP/1.1\r\nHost: h\r\nContent-Length: 1000000\r\n\r\nfirst"));
  }
  // Every slow client has its answer although its body is far from complete.
  for (int i = 0; i < kSlowClients; ++i) {
    Reply reply;
    ASSERT_TRUE(slow[i]->Read(reply)) << i;
    EXPECT_EQ(reply.status, expected[i % 3]) << i;
    EXPECT_EQ(reply.Field("connection"), "close") << i;
  }
  // Normal requests meanwhile all pass, while the slow clients keep sending.
  int served = 0;
  for (int i = 0; i < 200; ++i) {
    slow[i % kSlowClients]->Send("more body");
    if (Get(port, "/a.txt").status == 200) ++served;
  }
  EXPECT_EQ(served, 200);
  EXPECT_TRUE(slow.front()->WaitClosed(5000));
}

TEST_F(SlowBodiesTest, AChunkedBodyIsNotWaitedForEither) {
  WriteFile("docs/a.txt", "hello");
  MaServer* server = StartServer("Listen 127.0.0.1:0\nDocuments \"" + docs_ + "\"\n");
  int port = Port(server);
  Client client(port);
  // Only the header: the answer comes while the client still holds the whole body back.
  ASSERT_TRUE(client.Send("POST /a.txt HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"));
  Reply early;
  ASSERT_TRUE(client.Read(early));
  EXPECT_EQ(early.status, 405);
  EXPECT_NE(early.Field("connection"), "close");
  // The body, sent late, is read and dropped, and the connection serves the next request.
  ASSERT_TRUE(client.Send("5\r\nhello\r\n0\r\n\r\nGET /a.txt HTTP/1.1\r\nHost: h\r\n\r\n"));
  Reply next;
  ASSERT_TRUE(client.Read(next));
  EXPECT_EQ(next.status, 200);
  EXPECT_EQ(next.body, "hello");
}

TEST_F(SlowBodiesTest, ABodyBelowTheMinimumRateTimesOut) {
  WriteFile("docs/a.txt", "hello");
  // Generous request and inactivity timeouts: only the body's rate can end the request.
  MaServer* server = StartServer(
      "Listen 127.0.0.1:0\nDocuments \"" + docs_ +
      "\"\nRequestParseTimeout 300msecs\nInactivityTimeout 1min\nRequestTimeout 5mins\n");
  int port = Port(server);
  Client client(port);
  ASSERT_TRUE(client.Send(
      "POST /a.txt HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n100000\r\n"));
  bool closed = false;
  for (int i = 0; i < 100 && !closed; ++i) {
    client.Send("x");
    closed = client.WaitClosed(100);
  }
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace appweb::testing
