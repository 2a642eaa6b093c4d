// Connections spread over the worker loops, and the main thread's endpoint operations (stop, a
// move to another port) while clients keep requesting on every loop.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "appweb/appweb.h"
#include "appweb/http/internal/transport/Listener.h"
#include "appweb/model/internal/Endpoint.h"
#include "appweb/runtime/internal/Runtime.h"
#include "tests/integration/appweb/EngineFixture.h"
#include "tests/integration/appweb/TestClient.h"

namespace appweb::testing {
namespace {

constexpr int kWorkers = 4;
constexpr char kBody[] = "hello world";
constexpr std::string_view kRequest = "GET /a.txt HTTP/1.1\r\nHost: h\r\n\r\n";

// Connections each loop has accepted for the endpoint, ever (loops that took none are absent).
std::vector<uint64_t> ServedPerLoop(HttpEndpoint* endpoint) {
  EndpointState& state = *endpoint->data->listener;
  std::lock_guard<std::mutex> guard(state.lock);
  std::vector<uint64_t> served;
  for (auto& shard : state.shards) served.push_back(shard->served.load());
  return served;
}

// Whether a new listening socket can take 127.0.0.1:port.
bool PortIsFree(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              ::listen(fd, 1) == 0;
  ::close(fd);
  return free;
}

class WorkerLoopsTest : public EngineFixture {
 protected:
  MaServer* Start(const std::string& keepAlive = "200") {
    WriteFile("docs/a.txt", kBody);
    return StartServer("LimitWorkers " + std::to_string(kWorkers) + "\nLimitKeepAlive " +
                       keepAlive + "\nListen 127.0.0.1:0\nDocuments \"" + docs_ + "\"\n");
  }
};

TEST_F(WorkerLoopsTest, ConnectionsSpreadOverEveryWorkerLoop) {
  MaServer* server = Start();
  ASSERT_NE(server, nullptr);
  constexpr int kConnections = 64;
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kConnections; ++i) {
    clients.push_back(std::make_unique<Client>(Port(server)));
    Reply reply;
    ASSERT_TRUE(clients.back()->Send(kRequest) && clients.back()->Read(reply)) << i;
    ASSERT_EQ(reply.body, kBody);
  }
  std::vector<uint64_t> served = ServedPerLoop(Endpoint(server));
  uint64_t total = 0;
  for (uint64_t count : served) {
    EXPECT_GT(count, 0u);
    total += count;
  }
  EXPECT_EQ(served.size(), static_cast<size_t>(kWorkers)) << "every worker takes connections";
  EXPECT_EQ(total, static_cast<uint64_t>(kConnections));
}

int ThreadCount() {
  return CountEntries("/proc/self/task");
}

uint64_t Sum(const std::vector<uint64_t>& counts) {
  uint64_t total = 0;
  for (uint64_t count : counts) total += count;
  return total;
}

TEST_F(WorkerLoopsTest, RetiredLoopsServeTheirConnectionsToTheEndAndThenStop) {
  MaServer* server = Start("unlimited");
  ASSERT_NE(server, nullptr);
  // Connections until every loop holds one: the wakes spread them, but a loop that is slow to
  // wait again (a loaded machine, a sanitizer) is passed over, and a retired loop without
  // connections rightly ends at once.
  constexpr size_t kMostConnections = 64 * kWorkers;
  const auto everyLoopHoldsOne = [&] {
    const std::vector<uint64_t> served = ServedPerLoop(Endpoint(server));
    return served.size() == static_cast<size_t>(kWorkers) &&
           std::all_of(served.begin(), served.end(), [](uint64_t n) { return n > 0; });
  };
  std::vector<std::unique_ptr<Client>> clients;
  while (clients.size() < size_t{4} * kWorkers ||
         (!everyLoopHoldsOne() && clients.size() < kMostConnections)) {
    clients.push_back(std::make_unique<Client>(Port(server)));
    Reply reply;
    ASSERT_TRUE(clients.back()->Send(kRequest) && clients.back()->Read(reply)) << clients.size();
  }
  ASSERT_TRUE(everyLoopHoldsOne());
  const int threads = ThreadCount();

  appweb::Runtime::get()->SetWorkerCount(1);
  for (auto& client : clients) {
    Reply reply;
    ASSERT_TRUE(client->Send(kRequest) && client->Read(reply));
    EXPECT_EQ(reply.body, kBody) << "a retiring loop still serves its connections";
  }
  const std::vector<uint64_t> before = ServedPerLoop(Endpoint(server));
  for (int i = 0; i < kWorkers; ++i) EXPECT_EQ(Get(Port(server), "/a.txt").body, kBody);
  const std::vector<uint64_t> after = ServedPerLoop(Endpoint(server));
  ASSERT_EQ(after.size(), before.size());
  int grown = 0;
  for (size_t i = 0; i < after.size(); ++i) grown += after[i] > before[i] ? 1 : 0;
  EXPECT_EQ(grown, 1) << "new connections go to the one active loop";
  EXPECT_EQ(Sum(after) - Sum(before), static_cast<uint64_t>(kWorkers));

  EXPECT_EQ(ThreadCount(), threads) << "retired threads wait for their connections";
  clients.clear();
  for (int i = 0; i < 500 && ThreadCount() > threads - (kWorkers - 1); ++i) mprServiceEvents(10, 0);
  EXPECT_EQ(ThreadCount(), threads - (kWorkers - 1)) << "and end when the last one is gone";
}

// Clients that each keep a keep-alive connection and request on it in a loop, reconnecting
// (to the port the test names) when the server closes it.
class Load {
 public:
  Load(int port, int clients) : port_(port) {
    for (int i = 0; i < clients; ++i) threads_.emplace_back([this] { Run(); });
  }
  ~Load() { Stop(); }

  void Stop() {
    done_.store(true);
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }
  void MoveTo(int port) { port_.store(port); }
  // Requests answered in full at the current port since the last call.
  int TakeServed() { return served_.exchange(0); }
  // Answers that were not the file in full.
  int wrong() const { return wrong_.load(); }

 private:
  void Run() {
    while (!done_.load()) {
      const int port = port_.load();
      Client client(port, nullptr, 2000);
      Reply reply;
      // A connection the server ends (or one queued on a socket that stops listening) ends
      // with no answer at all; any answer that comes must be the whole file.
      while (!done_.load() && client.connected() && client.Send(kRequest) && client.Read(reply)) {
        if (reply.status == 200 && reply.body == kBody) {
          if (port == port_.load()) served_.fetch_add(1);
        } else {
          wrong_.fetch_add(1);
        }
        reply = Reply();
      }
    }
  }

  std::atomic<int> port_;
  std::atomic<bool> done_{false};
  std::atomic<int> served_{0};
  std::atomic<int> wrong_{0};
  std::vector<std::thread> threads_;
};

// Services the main queue until the load has been served `count` more requests (bounded).
bool ServedAtLeast(Load& load, int count) {
  int served = 0;
  for (int i = 0; i < 2000 && served < count; ++i) {
    mprServiceEvents(5, 0);
    served += load.TakeServed();
  }
  return served >= count;
}

TEST_F(WorkerLoopsTest, StopUnderLoadFreesThePortAndKeepsServingOpenConnections) {
  // Connections live on for the whole test: only a stop could take them away.
  MaServer* server = Start("unlimited");
  ASSERT_NE(server, nullptr);
  const int port = Port(server);
  Load load(port, 2 * kWorkers);
  ASSERT_TRUE(ServedAtLeast(load, 200));

  httpStopEndpoint(Endpoint(server));
  EXPECT_TRUE(PortIsFree(port)) << "free when the stop returns";
  load.TakeServed();
  EXPECT_TRUE(ServedAtLeast(load, 100)) << "open connections are still served after a stop";
  load.Stop();
  EXPECT_EQ(load.wrong(), 0);
}

TEST_F(WorkerLoopsTest, PortMoveUnderLoadFreesTheOldPortAndServesAtTheNewOne) {
  // Clients reconnect often, and so find the new port.
  MaServer* server = Start("10");
  ASSERT_NE(server, nullptr);
  HttpEndpoint* endpoint = Endpoint(server);
  const int oldPort = Port(server);
  Load load(oldPort, 2 * kWorkers);
  ASSERT_TRUE(ServedAtLeast(load, 200));

  for (int move = 0; move < 3; ++move) {
    const int from = endpoint->port;
    httpStopEndpoint(endpoint);
    endpoint->port = 0;
    ASSERT_EQ(httpStartEndpoint(endpoint), 0);
    EXPECT_TRUE(PortIsFree(from)) << "move " << move;
    load.MoveTo(endpoint->port);
    load.TakeServed();
    EXPECT_TRUE(ServedAtLeast(load, 100)) << "move " << move;
  }
  load.Stop();
  EXPECT_EQ(load.wrong(), 0);
  EXPECT_EQ(Get(endpoint->port, "/a.txt").body, kBody);
}

TEST_F(WorkerLoopsTest, DestroyUnderLoadEndsEveryConnection) {
  MaServer* server = Start();
  ASSERT_NE(server, nullptr);
  const int port = Port(server);
  Load load(port, 2 * kWorkers);
  ASSERT_TRUE(ServedAtLeast(load, 200));

  maStopServer(server);
  mprRemoveItem(appweb_->servers, server);
  while (HttpEndpoint* endpoint = Endpoint(server)) httpDestroyEndpoint(endpoint);
  EXPECT_TRUE(PortIsFree(port));
  Http* http = appweb_->http;
  for (int i = 0; i < 2000 && mprGetListLength(http->connections) > 0; ++i) mprServiceEvents(5, 0);
  EXPECT_EQ(mprGetListLength(http->connections), 0);
  load.Stop();
  EXPECT_EQ(load.wrong(), 0);
}

}  // namespace
}  // namespace appweb::testing
