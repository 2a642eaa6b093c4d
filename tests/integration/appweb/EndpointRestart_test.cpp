// Stopping an endpoint and listening again on its port, thousands of times over, with and without
// clients connecting while it happens: the port must be free again the moment the stop returns.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "appweb/appweb.h"
#include "tests/integration/appweb/EngineFixture.h"
#include "tests/integration/appweb/TestClient.h"

namespace appweb::testing {
namespace {

constexpr int kCycles = 3000;
constexpr int kClients = 4;

struct RestartCase {
  const char* name;
  // Destroy the server and configure a new one on the port (a host's Stop and Start), or stop
  // the endpoint and start it again (a move to the same port).
  bool newServer;
  // Client threads connect and send requests throughout.
  bool clients;
};

class EndpointRestartTest : public EngineFixture,
                            public ::testing::WithParamInterface<RestartCase> {
 protected:
  std::string Config(int port) {
    return "Listen 127.0.0.1:" + std::to_string(port) + "\nDocuments \"" + docs_ + "\"\n";
  }

  void DestroyServer(MaServer* server) {
    maStopServer(server);
    mprRemoveItem(appweb_->servers, server);
    while (HttpEndpoint* endpoint = Endpoint(server)) httpDestroyEndpoint(endpoint);
  }

  // A new server configured from `file`; the result of maStartServer, or -1.
  int StartNewServer(const std::string& file, MaServer*& server) {
    server = maCreateServer(appweb_, "restarted");
    if (server == nullptr) return -1;
    if (maConfigureServer(server, file.c_str(), dir_.c_str(), nullptr, nullptr, 0) != 0) return -1;
    return maStartServer(server);
  }
};

TEST_P(EndpointRestartTest, PortIsFreeTheMomentTheStopReturns) {
  WriteFile("docs/a.txt", "hello world");
  MaServer* server = StartServer(Config(0));
  ASSERT_NE(server, nullptr);
  const int port = Port(server);
  ASSERT_GT(port, 0);
  // The server closes this connection first and so keeps the port in TIME_WAIT for the whole
  // loop: no client elsewhere on the host can be given it as its own port between a stop and
  // the next start.
  ASSERT_EQ(Get(port, "/a.txt").body, "hello world");

  const std::string file = WriteFile("restart.conf", Config(port));

  std::atomic<bool> done{false};
  std::atomic<int> connected{0};
  std::vector<std::thread> clients;
  for (int i = 0; GetParam().clients && i < kClients; ++i) {
    clients.emplace_back([&] {
      while (!done.load()) {
        // A connection taken by a listener that is going away is reset, or its SYN is dropped and
        // sent again a second later; either way it must not hold the port.
        Client client(port, nullptr, 1000);
        if (!client.connected()) continue;
        connected.fetch_add(1);
        Reply reply;
        if (client.Send("GET /a.txt HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")) {
          client.Read(reply);
        }
      }
    });
  }

  int failedAt = -1;
  for (int cycle = 0; cycle < kCycles && failedAt < 0; ++cycle) {
    if (GetParam().newServer) {
      DestroyServer(server);
      if (StartNewServer(file, server) != 0) failedAt = cycle;
    } else {
      HttpEndpoint* endpoint = Endpoint(server);
      httpStopEndpoint(endpoint);
      if (httpStartEndpoint(endpoint) != 0) failedAt = cycle;
    }
  }
  done.store(true);
  for (std::thread& client : clients) client.join();

  EXPECT_EQ(failedAt, -1) << "cannot listen again at cycle " << failedAt << "\n" << Log();
  if (GetParam().clients) {
    EXPECT_GT(connected.load(), 0);
  }
  EXPECT_EQ(Get(port, "/a.txt").body, "hello world");
}

INSTANTIATE_TEST_SUITE_P(Cycles, EndpointRestartTest,
                         ::testing::Values(RestartCase{"StopAndStart", false, false},
                                           RestartCase{"StopAndStartWithClients", false, true},
                                           RestartCase{"NewServer", true, false},
                                           RestartCase{"NewServerWithClients", true, true}),
                         [](const ::testing::TestParamInfo<RestartCase>& param) {
                           return param.param.name;
                         });

}  // namespace
}  // namespace appweb::testing
