/*
 * Drives the client socket functions against a scripted peer on loopback, covering waits,
 * connects, transfers and drains. Most tests build a peer, connect to it through one shared
 * helper, time a single call and then check what ended that call. Where a limit or the abort
 * signal must be the cause, the peer holds its end open for 30 seconds and the test checks that it
 * has not closed yet. Lower time bounds sit 10 ms under the limit they test.
 */
#include "servicelocator/internal/ClientSocket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "servicelocator/ServiceLocator.h"
#include "servicelocator/internal/ClientState.h"
#include "tests/servicelocator/ScriptedPeer.h"

namespace vx::servicelocator {

namespace {

using Clock = std::chrono::steady_clock;

// The cast drops fractions, so 299.9 ms reads as 299; lower bounds need slack for that.
long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A port on 127.0.0.1 that nothing listens on.
std::uint16_t ClosedPort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroing leaves the port at 0, so bind lets the kernel pick a free one, which getsockname reads
  // back. Closing the socket without listening leaves a port that refuses connections.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(s, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(s);
  return ntohs(address.sin_port);
}

// How long a peer stays quiet and open where the client must give up first: far past every
// limit these tests set, so that ending before the peer closes means ending at the limit.
constexpr std::chrono::milliseconds kOutlastEveryLimit(30000);

// A client socket connected to `peer`.
ClientSocket Connected(const ScriptedPeer& peer) {
  ClientSocket s;
  clientSocketCreate(s);
  // EXPECT rather than ASSERT, because ASSERT can only be used in a function that returns void. A
  // failed connect is therefore reported, and the test carries on with the socket.
  EXPECT_NE(s.socket, kInvalidSocket);
  EXPECT_TRUE(clientSocketConnect(s, 0x7F000001u, peer.port(), 2000));
  return s;
}

TEST(ClientSocketWait, InvalidSocketReportsOnlyAnError) {
  ClientSocket s;
  // In order: readable, writable, error, timed out, aborted. Each starts as the opposite of what
  // is expected, so a flag that the wait leaves unwritten fails the test.
  bool flags[5] = {true, true, false, true, true};
  clientSocketWait(s, 1000, &flags[0], &flags[1], &flags[2], &flags[3], &flags[4]);
  EXPECT_FALSE(flags[0]);
  EXPECT_FALSE(flags[1]);
  EXPECT_TRUE(flags[2]);
  EXPECT_FALSE(flags[3]);
  EXPECT_FALSE(flags[4]);
  EXPECT_FALSE(clientSocketWaitReadable(s, 0));
  EXPECT_FALSE(clientSocketWaitWritable(s, 0));
}

TEST(ClientSocketWait, QuietConnectionTimesOutAfterItsLimit) {
  ScriptedPeer peer({.holdOpen = kOutlastEveryLimit});
  ClientSocket s = Connected(peer);
  bool readable = true, error = true, timedOut = false, aborted = true;
  const auto start = Clock::now();
  // Writability is not asked about, since a fresh connection with nothing queued can be written to
  // at once.
  clientSocketWait(s, 300, &readable, nullptr, &error, &timedOut, &aborted);
  const long long elapsed = MsSince(start);
  EXPECT_TRUE(timedOut);
  EXPECT_FALSE(readable);
  EXPECT_FALSE(error);
  EXPECT_FALSE(aborted);
  EXPECT_GE(elapsed, 290);
  EXPECT_EQ(peer.Closed(), 0) << "the wait ends at its limit, not at the peer's close";
  clientSocketClose(s);
}

TEST(ClientSocketWait, SignalledAbortHandleEndsAWaitAsAborted) {
  // Startup comes before the signaller thread and cleanup comes last, so the abort handle is
  // signalled between the two.
  ASSERT_TRUE(serviceLocatorStartup());
  ScriptedPeer peer({.holdOpen = kOutlastEveryLimit});
  ClientSocket s = Connected(peer);
  std::thread signaller([] {
    // The delay lets the main thread enter its wait first, so the signal has to interrupt a wait
    // already under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    SignalAbortHandle();
  });
  bool readable = true, error = true, timedOut = true, aborted = false;
  clientSocketWait(s, 10000, &readable, nullptr, &error, &timedOut, &aborted);
  signaller.join();
  EXPECT_TRUE(aborted);
  EXPECT_FALSE(readable);
  EXPECT_FALSE(error);
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(peer.Closed(), 0) << "the signal ends the wait, not the peer's close";
  // Until the handle is closed every wait, also a receive, ends at once.
  char byte = 0;
  EXPECT_EQ(clientSocketReceive(s, &byte, 1, 5000), 0);
  clientSocketClose(s);
  ASSERT_TRUE(serviceLocatorCleanup());
}

TEST(ClientSocketConnect, RefusalAndBadArgumentsFailQuickly) {
  ClientSocket invalid;
  EXPECT_FALSE(clientSocketConnect(invalid, 0x7F000001u, 1, 1000));

  ClientSocket zero;
  clientSocketCreate(zero);
  // Address 0 is refused even on a valid socket, and it leaves the remote address at 0.
  EXPECT_FALSE(clientSocketConnect(zero, 0, 1, 1000));
  EXPECT_EQ(zero.remoteAddress, 0u);
  clientSocketClose(zero);

  ClientSocket refused;
  clientSocketCreate(refused);
  const std::uint16_t port = ClosedPort();
  constexpr int kLimitMs = 30000;
  const auto start = Clock::now();
  EXPECT_FALSE(clientSocketConnect(refused, 0x7F000001u, port, kLimitMs));
  EXPECT_LT(MsSince(start), kLimitMs) << "a refusal ends the connect, not its limit";
  // The target is recorded even though the connect failed, with the address and port in host byte
  // order as they were passed in.
  EXPECT_EQ(refused.remoteAddress, 0x7F000001u);
  EXPECT_EQ(refused.remotePort, port);
  clientSocketClose(refused);
  EXPECT_EQ(refused.socket, kInvalidSocket);
}

TEST(ClientSocketTransfer, ReceiveStopsWhenThePeerCloses) {
  ScriptedPeer peer({.readRequest = false, .reply = "short reply"});
  ClientSocket s = Connected(peer);
  char buffer[64] = {};
  // The buffer has room for 64 bytes but the peer sends 11, so the receive returns a short count
  // instead of failing. The zeroed buffer supplies the terminator for the string comparison.
  EXPECT_EQ(clientSocketReceive(s, buffer, sizeof buffer, 3000), 11);
  EXPECT_STREQ(buffer, "short reply");
  EXPECT_EQ(clientSocketReceive(s, buffer, 0, 3000), 0);
  clientSocketClose(s);
  // After the close, receiving gives 0 and sending gives false, the same results a caller sees for
  // other failures.
  EXPECT_EQ(clientSocketReceive(s, buffer, 1, 3000), 0);
  EXPECT_FALSE(clientSocketSendText(s, "x", 1000));
}

TEST(ClientSocketTransfer, SendToAPeerThatNeverReadsStopsAtTheLimit) {
  ScriptedPeer peer({.readRequest = false, .holdOpen = kOutlastEveryLimit});
  ClientSocket s = Connected(peer);
  // 64 MiB (67,108,864 bytes) is meant to exceed what the kernel buffers of both ends take. The
  // send moves some bytes, stalls, and must then report a partial count at its 400 ms limit.
  const std::vector<char> big(64 << 20, 'x');
  const auto start = Clock::now();
  const int sent = clientSocketSend(s, big.data(), static_cast<int>(big.size()), 400);
  const long long elapsed = MsSince(start);
  EXPECT_GT(sent, 0);
  EXPECT_LT(sent, static_cast<int>(big.size()));
  EXPECT_GE(elapsed, 390);
  EXPECT_EQ(peer.Closed(), 0) << "the send ends at its limit, not at the peer's close";
  EXPECT_FALSE(clientSocketSendText(s, nullptr, 100));
  clientSocketClose(s);
}

TEST(ClientSocketDrain, EndsOnCloseOnAQuietByteAndOnTheOverallLimit) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    PeerScript script;
    int byteLimitMs;
    int totalLimitMs;
    // Least time the drain may take: 390 for a 400 ms limit, 1490 for 1500, and 0 where the close
    // may come at once.
    long long minMs;
    bool endsBeforeThePeerCloses;
  };
  const Case cases[] = {
      // Limits far off: only the close can end it.
      {"close", {.readRequest = false, .reply = "abc"}, 30000, 30000, 0, false},
      {"quiet byte",
       {.readRequest = false, .reply = "abc", .holdOpen = kOutlastEveryLimit},
       400,
       1500,
       390,
       true},
      {"overall limit",
       {.readRequest = false,
        .reply = "abc",
        .holdOpen = kOutlastEveryLimit,
        .trickleEvery = milliseconds(50)},
       400,
       1500,
       1490,
       true},
  };
  for (const Case& c : cases) {
    ScriptedPeer peer(c.script);
    ClientSocket s = Connected(peer);
    const auto start = Clock::now();
    // At least 3 because "abc" is counted; a peer that trickles may add more. Bytes 50 ms apart
    // keep restarting the 400 ms quiet limit, so only the 1500 ms total can end that case.
    EXPECT_GE(clientSocketDrain(s, c.byteLimitMs, c.totalLimitMs), 3) << c.name;
    const long long elapsed = MsSince(start);
    EXPECT_GE(elapsed, c.minMs) << c.name;
    if (c.endsBeforeThePeerCloses) {
      EXPECT_EQ(peer.Closed(), 0) << c.name << ": ended at a limit, before the peer closed";
    } else {
      EXPECT_LT(elapsed, c.byteLimitMs) << c.name << ": ended at the close, not at a limit";
    }
    clientSocketFinish(s, false);
    EXPECT_EQ(s.socket, kInvalidSocket);
  }
}

}  // namespace

}  // namespace vx::servicelocator
