/*
 * Runs the Service Locator client against scripted peers on loopback and checks the bytes it
 * sends, how it judges replies, its time limits and its use counting. The client keeps
 * process-wide state: a startup adds a use, a cleanup drops one, and the last cleanup closes the
 * shared abort handle. The fixture wraps its tests in one such pair, while the use-count and
 * concurrency tests manage their own and must leave the count at zero for whichever test follows.
 * Descriptor counts before and after a call show leaks, so peers made in between must be gone by
 * the second count.
 */
#include "servicelocator/ServiceLocator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "servicelocator/internal/ClientState.h"
#include "tests/servicelocator/ScriptedPeer.h"
#include "tests/support/BoundedRun.h"

namespace {

using namespace vx::servicelocator;

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr char kOk[] = "HTTP/1.0 200 OK\r\nServer: Service Locator\r\n\r\nPublished\r\n";

// The escaped value for port 8080 as it goes on the wire.
constexpr char kEscapedValue8080[] =
    "HTTP%2F1%2E0%20200%20OK%0D%0AServer%3A%20Service%20Locator%0D%0APragma%3A%20no%2Dcache%0D"
    "%0AConnection%3A%20Close%0D%0AContent%2DLength%3A%2014%0D%0AContent%2DType%3A%20text%2F"
    "html%0D%0A%0D%0AMapping%3D8080%0D%0A";

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// Binds without listening to learn a port the kernel had free, then releases it. A connect there
// is refused as long as no other process takes the port in the meantime.
std::uint16_t ClosedPort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(s, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(s);
  return ntohs(address.sin_port);
}

// Every test runs between a startup and its cleanup, as the callers do.
class ServiceLocatorClient : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(serviceLocatorStartup()); }
  // A count other than zero here means that the test itself left a startup without its cleanup.
  void TearDown() override {
    EXPECT_TRUE(serviceLocatorCleanup());
    EXPECT_EQ(ReadClientState().useCount, 0u);
  }
};

TEST_F(ServiceLocatorClient, SendsTheExactRequestBytes) {
  struct Case {
    bool publish;
    const char* name;
    std::string wire;
  };
  // One leading slash is dropped, so "//x" keeps its second as %2F. Bytes other than ASCII letters
  // and digits are escaped, even '_', '.' and '-'. The Content-Length of 14 inside the value
  // covers "Mapping=8080" (12 bytes) and its line end (2).
  const Case cases[] = {
      {true, "/x/y", std::string("GET publish?x%2Fy=") + kEscapedValue8080 + " HTTP/1.0\r\n\r\n"},
      {true, "x/y", std::string("GET publish?x%2Fy=") + kEscapedValue8080 + " HTTP/1.0\r\n\r\n"},
      {true, "//x", std::string("GET publish?%2Fx=") + kEscapedValue8080 + " HTTP/1.0\r\n\r\n"},
      {false, "/Vextron/Web Servers/VX Application Web Server",
       "GET deletetree?Vextron%2FWeb%20Servers%2FVX%20Application%20Web%20Server HTTP/1.0\r\n\r\n"},
      {false, "caf\xE9_1.2-3", "GET deletetree?caf%E9%5F1%2E2%2D3 HTTP/1.0\r\n\r\n"},
      {false, "", "GET deletetree? HTTP/1.0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    ScriptedPeer peer({.reply = kOk});
    const bool ok = c.publish ? serviceLocatorPublishAt("127.0.0.1", peer.port(), c.name, 8080)
                              : serviceLocatorDeleteTreeAt("127.0.0.1", peer.port(), c.name);
    EXPECT_TRUE(ok) << c.name;
    // Complete by now: the peer stores the request before it replies, and a true result means the
    // client got that far.
    const auto received = peer.Received();
    ASSERT_EQ(received.size(), 1u) << c.name;
    EXPECT_EQ(received[0], c.wire) << c.name;
  }
}

TEST_F(ServiceLocatorClient, PublishSucceedsOnlyOnTheExactSuccessPrefix) {
  struct Case {
    std::string reply;
    bool published;
  };
  // The client needs the 13 bytes "HTTP/1.0 200 " with the trailing blank and ignores what
  // follows. The last row passes its length of 17 because the string would otherwise end at the
  // embedded zero byte, after 9.
  const Case cases[] = {
      {kOk, true},
      {"HTTP/1.0 200 ", true},
      {"HTTP/1.0 200 " + std::string(400, 'x'), true},
      {"HTTP/1.0 200", false},
      {"HTTP/1.0 200\r\n\r\n", false},
      {"HTTP/1.0 2000 OK\r\n\r\n", false},
      {"HTTP/1.0 404 Not Found\r\n\r\n", false},
      {"HTTP/1.1 200 OK\r\n\r\n", false},
      {"http/1.0 200 OK\r\n\r\n", false},
      {"", false},
      {std::string("HTTP/1.0 \0 200 OK", 17), false},
  };
  for (const Case& c : cases) {
    ScriptedPeer peer({.reply = c.reply});
    EXPECT_EQ(serviceLocatorPublishAt("127.0.0.1", peer.port(), "a/b", 80), c.published) << c.reply;
    EXPECT_EQ(peer.Accepted(), 1);
  }
}

// Deletion does not judge the answer: an error status, junk or a close without a single byte all
// count as success.
TEST_F(ServiceLocatorClient, DeleteSucceedsWheneverTheRequestWentOut) {
  for (const char* reply : {kOk, "HTTP/1.0 404 Not Found\r\n\r\n", "junk", ""}) {
    ScriptedPeer peer({.reply = reply});
    EXPECT_TRUE(serviceLocatorDeleteTreeAt("127.0.0.1", peer.port(), "a")) << reply;
  }
}

TEST_F(ServiceLocatorClient, NullOrEmptyHostIsLoopbackAndDefaultPortIsRedirectable) {
  ScriptedPeer peer({.reply = kOk});
  EXPECT_TRUE(serviceLocatorPublishAt(nullptr, peer.port(), "n", 1));
  EXPECT_TRUE(serviceLocatorPublishAt("", peer.port(), "n", 1));
  serviceLocatorSetPortForTests(peer.port());
  EXPECT_TRUE(serviceLocatorPublish("127.0.0.1", "n", 1));
  EXPECT_TRUE(serviceLocatorDeleteTree("127.0.0.1", "n"));
  // The redirected port is global to the client and would carry over into later tests. The checks
  // above are EXPECTs, so this line is reached even when one of them fails.
  serviceLocatorSetPortForTests(kServiceLocatorPort);
  EXPECT_EQ(peer.Accepted(), 4);
}

TEST_F(ServiceLocatorClient, NullNameFailsWithoutConnecting) {
  ScriptedPeer peer({.reply = kOk});
  EXPECT_FALSE(serviceLocatorPublishAt("127.0.0.1", peer.port(), nullptr, 80));
  EXPECT_FALSE(serviceLocatorDeleteTreeAt("127.0.0.1", peer.port(), nullptr));
  // Gives the peer's thread time to accept a stray connection, which would otherwise be missed by
  // the count.
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(peer.Accepted(), 0);
}

TEST_F(ServiceLocatorClient, RefusedConnectionFailsQuicklyAndLeaksNothing) {
  // Taken before ClosedPort(), whose own socket is closed again when it returns and so does not
  // disturb the comparison.
  const int descriptors = OpenDescriptorCount();
  const std::uint16_t port = ClosedPort();
  const auto start = Clock::now();
  EXPECT_FALSE(serviceLocatorPublishAt("127.0.0.1", port, "a", 80));
  EXPECT_FALSE(serviceLocatorDeleteTreeAt("127.0.0.1", port, "a"));
  EXPECT_LT(MsSince(start), kConnectLimitMs) << "a refusal ends each connect, not its limit";
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

TEST_F(ServiceLocatorClient, ListenerThatNeverAcceptsHitsTheConnectLimit) {
  // A listener whose accept queue is full drops further handshakes, so the connect stays
  // pending until the client gives up.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, because the connects that no longer fit the queue would otherwise hold up the
    // test itself.
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ::connect(filler, reinterpret_cast<sockaddr*>(&address), length);
    fillers.push_back(filler);
  }
  // Lets the fillers' handshakes finish, so that the queue is full before the client tries.
  std::this_thread::sleep_for(milliseconds(100));
  const std::uint16_t port = ntohs(address.sin_port);
  // Shared with the lambda by value, so the lambda has a valid place to write even if it outlives
  // this scope. It is read only when the run has finished.
  auto elapsed = std::make_shared<long long>(0);
  // Without the limit the handshake would stay pending for minutes; should that happen, the
  // abort handle releases the wait so that the failure does not hold the test.
  const bool gaveUp = FinishesWithin(milliseconds(kConnectLimitMs + 30000), [port, elapsed] {
    const auto start = Clock::now();
    EXPECT_FALSE(serviceLocatorPublishAt("127.0.0.1", port, "a", 80));
    *elapsed = MsSince(start);
  });
  if (!gaveUp) SignalAbortHandle();
  EXPECT_TRUE(gaveUp) << "the connect never gave up";
  if (gaveUp) {
    // The 100 ms of slack allow for timer granularity.
    EXPECT_GE(*elapsed, kConnectLimitMs - 100);
  }
  for (const int filler : fillers) ::close(filler);
  ::close(listener);
}

// Each of the 4,194,304 dots is sent as %2E, so the request takes about 12 MiB, far more than a
// peer that reads one byte will take in.
TEST_F(ServiceLocatorClient, PeerClosingMidRequestRaisesNoSigpipe) {
  // Large enough that the request is still being sent when the peer goes away, so a send
  // without MSG_NOSIGNAL would kill this process.
  const std::string name(4 << 20, '.');
  const int descriptors = OpenDescriptorCount();
  for (int round = 0; round < 2; ++round) {
    // Made anew in each round and destroyed at its end, so the peer's own descriptors are gone
    // before the count below.
    ScriptedPeer peer({.closeAfterBytes = 1});
    const bool ok = round == 0 ? serviceLocatorPublishAt("127.0.0.1", peer.port(), name.c_str(), 1)
                               : serviceLocatorDeleteTreeAt("127.0.0.1", peer.port(), name.c_str());
    // Deletion fails here as well: it overlooks the answer, but not a request that could not be
    // sent in full.
    EXPECT_FALSE(ok);
  }
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

TEST_F(ServiceLocatorClient, WaitsForThePeerToCloseAfterTheReply) {
  ScriptedPeer peer({.reply = kOk, .holdOpen = milliseconds(1200)});
  const auto start = Clock::now();
  EXPECT_TRUE(serviceLocatorPublishAt("127.0.0.1", peer.port(), "a", 80));
  // The reply arrives at once, so nearly all of this time is the client waiting for the close 1200
  // ms later.
  EXPECT_GE(MsSince(start), 1100);
}

TEST_F(ServiceLocatorClient, SilentPeerFailsAfterTheReplyLimit) {
  // Accepts and reads, never answers, closes after 6 s: the reply wait gives up at 5 s and the
  // drain then sees the close.
  ScriptedPeer peer({.holdOpen = milliseconds(6000)});
  const auto start = Clock::now();
  EXPECT_FALSE(serviceLocatorPublishAt("127.0.0.1", peer.port(), "a", 80));
  const long long elapsed = MsSince(start);
  // The peer closes 6000 ms after reading the request; 100 ms are allowed for timing.
  EXPECT_GE(elapsed, 5900);
  EXPECT_EQ(peer.Closed(), 1) << "the drain lasts until the peer closes";
  EXPECT_LT(elapsed, kReplyLimitMs + kDrainByteLimitMs)
      << "the close ends the drain, not its limit";
}

TEST_F(ServiceLocatorClient, PeerThatNeverClosesIsLeftAfterReplyAndDrainLimits) {
  // Holds on a minute longer than both limits together, so the peer cannot be the one that ends
  // the call. The test does not sit through that minute: the peer's destructor cuts the hold
  // short.
  ScriptedPeer peer({.holdOpen = milliseconds(kReplyLimitMs + kDrainByteLimitMs + 60000)});
  const auto start = Clock::now();
  EXPECT_FALSE(serviceLocatorPublishAt("127.0.0.1", peer.port(), "a", 80));
  EXPECT_GE(MsSince(start), kReplyLimitMs + kDrainByteLimitMs - 100);
  EXPECT_EQ(peer.Closed(), 0) << "the client leaves at its limits, long before the peer closes";
}

TEST(ServiceLocatorUseCount, StartupAndCleanupPairUp) {
  ASSERT_EQ(ReadClientState().useCount, 0u);
  // A cleanup without a startup reports failure and must not push the count below zero.
  EXPECT_FALSE(serviceLocatorCleanup());

  ASSERT_TRUE(serviceLocatorStartup());
  const ClientStateSnapshot first = ReadClientState();
  EXPECT_EQ(first.useCount, 1u);
  EXPECT_TRUE(first.socketLayerStarted);
  ASSERT_NE(first.abortHandle, kInvalidSocket);

  ASSERT_TRUE(serviceLocatorStartup());
  EXPECT_EQ(ReadClientState().useCount, 2u);
  // A second startup only adds a use; it must not replace the handle, because calls already
  // running may be waiting on it.
  EXPECT_EQ(ReadClientState().abortHandle, first.abortHandle);

  EXPECT_TRUE(serviceLocatorCleanup());
  const ClientStateSnapshot still = ReadClientState();
  EXPECT_EQ(still.useCount, 1u);
  EXPECT_TRUE(still.socketLayerStarted);
  EXPECT_EQ(still.abortHandle, first.abortHandle);
  // F_GETFD succeeds only on an open descriptor, so this shows that the first of two cleanups left
  // the handle open. After the last one the same call has to fail.
  EXPECT_NE(fcntl(first.abortHandle, F_GETFD), -1);

  EXPECT_TRUE(serviceLocatorCleanup());
  const ClientStateSnapshot done = ReadClientState();
  EXPECT_EQ(done.useCount, 0u);
  EXPECT_FALSE(done.socketLayerStarted);
  EXPECT_EQ(done.abortHandle, kInvalidSocket);
  EXPECT_EQ(fcntl(first.abortHandle, F_GETFD), -1);

  EXPECT_FALSE(serviceLocatorCleanup());
  EXPECT_EQ(ReadClientState().useCount, 0u);
}

// A failed startup must leave no trace: no use counted, no started flag and no handle, so that the
// next startup begins afresh.
TEST(ServiceLocatorUseCount, StartupFailsCleanlyWhenNoAbortHandleCanBeMade) {
  ASSERT_EQ(ReadClientState().useCount, 0u);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // New descriptors get the lowest free number; a limit at that number makes them all fail.
  const int lowestFree = dup(0);
  ASSERT_GE(lowestFree, 0);
  close(lowestFree);
  rlimit tight = saved;
  // The limit is one above the highest number allowed: with 5 as the lowest free number, only 0 to
  // 4 may be used, and those are taken.
  tight.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  const bool started = serviceLocatorStartup();
  const ClientStateSnapshot state = ReadClientState();
  // Restored before the results are checked, so that neither a failing check nor a later test runs
  // short of descriptors. The state was captured above, while the limit still held.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

  EXPECT_FALSE(started);
  EXPECT_EQ(state.useCount, 0u);
  EXPECT_FALSE(state.socketLayerStarted);
  EXPECT_EQ(state.abortHandle, kInvalidSocket);

  ASSERT_TRUE(serviceLocatorStartup());
  EXPECT_TRUE(serviceLocatorCleanup());
}

TEST(ServiceLocatorConcurrency, ThreadsPublishWhileOthersStartAndClean) {
  ScriptedPeer peer({.reply = kOk});
  // This outer use keeps the count at one or more throughout, so no thread's cleanup is the last
  // one and the shared handle stays open while others publish.
  ASSERT_TRUE(serviceLocatorStartup());
  constexpr int kThreads = 6;
  constexpr int kRounds = 15;
  std::vector<std::thread> threads;
  // One slot per thread, so the counters need no lock; they are read only after the joins.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        if (!serviceLocatorStartup()) ++failures[t];
        if (!serviceLocatorPublishAt("127.0.0.1", peer.port(), "t/x", 80)) ++failures[t];
        if (!serviceLocatorCleanup()) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  // 6 threads times 15 rounds make 90 connections, one for each publish.
  EXPECT_EQ(peer.Accepted(), kThreads * kRounds);
  EXPECT_EQ(ReadClientState().useCount, 1u);
  EXPECT_TRUE(serviceLocatorCleanup());
}

}  // namespace
