// Every worker loop accepts for itself: a busy loop holds up no one else's accepts, nothing
// queued on the listening socket is lost when the loops that accept change (a worker count
// change, a successor taking the socket over), and running out of descriptors makes the loops
// pause their accepting rather than spin.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <future>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "appweb/appweb.h"
#include "appweb/http/internal/transport/Listener.h"
#include "appweb/model/internal/Appweb.h"
#include "appweb/model/internal/Endpoint.h"
#include "appweb/runtime/internal/Runtime.h"
#include "tests/integration/appweb/EngineFixture.h"
#include "tests/integration/appweb/LoopBlocker.h"
#include "tests/integration/appweb/TestClient.h"

namespace appweb::testing {
namespace {

constexpr int kWorkers = 4;
constexpr std::string_view kRequest = "GET /a.txt HTTP/1.1\r\nHost: h\r\n\r\n";

// Clients whose connections and requests are made while no loop can accept them.
std::vector<std::unique_ptr<Client>> QueuedClients(int port, int count) {
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < count; ++i) {
    clients.push_back(std::make_unique<Client>(port));
    EXPECT_TRUE(clients.back()->connected() && clients.back()->Send(kRequest)) << i;
  }
  return clients;
}

// How many of the clients get `body` in full.
int Answered(std::vector<std::unique_ptr<Client>>& clients, const std::string& body) {
  int answered = 0;
  for (auto& client : clients) {
    Reply reply;
    answered += client->Read(reply) && reply.status == 200 && reply.body == body ? 1 : 0;
  }
  return answered;
}

class AcceptingTest : public EngineFixture {
 protected:
  MaServer* Start(const std::string& listen = "127.0.0.1:0", const std::string& body = "one") {
    const std::string docs = "docs-" + body;
    WriteFile(docs + "/a.txt", body);
    return StartServer("LimitWorkers " + std::to_string(kWorkers) + "\nListen " + listen +
                       "\nDocuments \"" + dir_ + "/" + docs + "\"\n");
  }
};

TEST_F(AcceptingTest, ABusyLoopHoldsUpNoOtherLoopsAccepts) {
  MaServer* server = Start();
  ASSERT_NE(server, nullptr);
  const std::vector<boost::asio::io_context*> loops = Runtime::get()->ActiveLoops();
  ASSERT_EQ(loops.size(), static_cast<size_t>(kWorkers));
  for (boost::asio::io_context* busy : loops) {
    LoopBlocker blocker({busy});
    const auto before = ServedByLoop(Endpoint(server));
    for (int i = 0; i < 2 * kWorkers; ++i) {
      EXPECT_EQ(Get(Port(server), "/a.txt").body, "one") << "while one loop is busy";
    }
    const auto after = ServedByLoop(Endpoint(server));
    EXPECT_EQ(after.at(busy), before.at(busy)) << "the busy loop took none of them";
  }
}

TEST_F(AcceptingTest, AWorkerCountChangeLosesNoQueuedConnection) {
  MaServer* server = Start();
  ASSERT_NE(server, nullptr);
  constexpr int kQueued = 3 * kWorkers;
  for (int workers : {2, kWorkers + 2, 1}) {
    SCOPED_TRACE(workers);
    LoopBlocker blocker(Runtime::get()->ActiveLoops());
    auto clients = QueuedClients(Port(server), kQueued);
    Runtime::get()->SetWorkerCount(workers);
    blocker.Release();
    EXPECT_EQ(Answered(clients, "one"), kQueued);
  }
}

TEST_F(AcceptingTest, ASuccessorTakingTheSocketOverLosesNoQueuedConnection) {
  MaServer* old = Start();
  ASSERT_NE(old, nullptr);
  const int port = Port(old);
  constexpr int kQueued = 3 * kWorkers;
  LoopBlocker blocker(Runtime::get()->ActiveLoops());
  auto clients = QueuedClients(port, kQueued);

  // A reload: the replacement starts on the same address and takes the socket over, then the
  // old server stops.
  const std::string docs = dir_ + "/docs-two";
  WriteFile("docs-two/a.txt", "two");
  const std::string file = WriteFile("successor.conf", "Listen 127.0.0.1:" + std::to_string(port) +
                                                           "\nDocuments \"" + docs + "\"\n");
  MaServer* successor = maCreateServer(appweb_, "successor");
  ASSERT_NE(successor, nullptr);
  ASSERT_EQ(maConfigureServer(successor, file.c_str(), dir_.c_str(), nullptr, nullptr, 0), 0);
  old->data->successor = successor;
  ASSERT_EQ(maStartServer(successor), 0) << Log();
  maStopServer(old);
  blocker.Release();
  EXPECT_EQ(Answered(clients, "two"), kQueued) << "the successor serves what was queued";
  EXPECT_EQ(Get(port, "/a.txt").body, "two");
}

// Descriptors of the process, as /proc counts them (less its own entries).
int OpenDescriptors() {
  return CountEntries("/proc/self/fd") - 3;
}

// Lowers the soft descriptor limit a little above what is open, and fills what is left, so
// that any new descriptor fails with EMFILE until Free. The limit is put back on destruction.
class DescriptorShortage {
 public:
  DescriptorShortage() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low = saved_;
    low.rlim_cur = std::min<rlim_t>(saved_.rlim_max, OpenDescriptors() + 64);
    ::setrlimit(RLIMIT_NOFILE, &low);
    for (int fd = ::dup(0); fd >= 0; fd = ::dup(0)) fillers_.push_back(fd);
    error_ = errno;
  }
  ~DescriptorShortage() {
    Free();
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  int error() const { return error_; }
  void Free() {
    for (int fd : fillers_) ::close(fd);
    fillers_.clear();
  }

 private:
  rlimit saved_{};
  std::vector<int> fillers_;
  int error_ = 0;
};

// A loopback TCP socket made now and connected later, when no descriptor may be left.
class LateClient {
 public:
  LateClient() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~LateClient() { ::close(fd_); }
  bool Connect(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
           ::send(fd_, kRequest.data(), kRequest.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(kRequest.size());
  }
  // The first bytes of the answer, waiting at most timeoutMs for them.
  std::string Answer(int timeoutMs) {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, timeoutMs) != 1) return "";
    char bytes[64];
    const ssize_t got = ::recv(fd_, bytes, sizeof bytes, 0);
    return got > 0 ? std::string(bytes, static_cast<size_t>(got)) : "";
  }

 private:
  int fd_;
};

TEST_F(AcceptingTest, RunningOutOfDescriptorsPausesAcceptingAndServesOpenConnections) {
  MaServer* server = Start();
  ASSERT_NE(server, nullptr);
  EndpointState& state = *Endpoint(server)->data->listener;
  Client open(Port(server));
  Reply reply;
  ASSERT_TRUE(open.Send(kRequest) && open.Read(reply));
  LateClient late;

  DescriptorShortage shortage;
  ASSERT_EQ(shortage.error(), EMFILE);
  ASSERT_TRUE(late.Connect(Port(server)));
  // Until an accept fails, then for a generous while: at most a few retries each loop, where a
  // loop that re-armed at once would make thousands.
  for (int i = 0; i < 500 && state.acceptShortages.load() == 0; ++i) mprServiceEvents(10, 0);
  ASSERT_GT(state.acceptShortages.load(), 0u);
  const uint64_t calls = state.acceptCalls.load();
  mprServiceEvents(1000, 0);
  EXPECT_LT(state.acceptCalls.load() - calls, 20u * kWorkers) << "accepting backs off";

  // The open connection is still served (a missing file needs no descriptor to answer).
  reply = Reply();
  ASSERT_TRUE(open.Send("GET /missing HTTP/1.1\r\nHost: h\r\n\r\n") && open.Read(reply));
  EXPECT_EQ(reply.status, 404);

  shortage.Free();
  EXPECT_EQ(late.Answer(10000).substr(0, 12), "HTTP/1.1 200") << "accepting resumes";
  EXPECT_NE(Log().find("Cannot accept connections"), std::string::npos) << Log();
}

}  // namespace
}  // namespace appweb::testing
