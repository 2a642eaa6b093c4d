#include "appweb/tls/internal/SessionTickets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "tests/appweb/tls/MemoryHandshake.h"
#include "tests/appweb/tls/TlsTestPki.h"

namespace appweb::tls {
namespace {

using Clock = TicketKeyRing::Clock;
using Match = TicketKeyRing::Match;
constexpr Clock::duration kInterval = std::chrono::seconds(300);
constexpr Clock::duration kSecond = std::chrono::seconds(1);
const Clock::time_point kStart{std::chrono::hours(1)};

bool Same(const TicketKey& a, const TicketKey& b) {
  return a.name == b.name && a.cipherKey == b.cipherKey && a.macKey == b.macKey;
}

Match Opens(TicketKeyRing& ring, const TicketKey& sealed, Clock::time_point now) {
  TicketKey opened;
  Match match = ring.OpeningKey(sealed.name, now, opened);
  if (match != Match::kNone) {
    EXPECT_TRUE(Same(opened, sealed));
  }
  return match;
}

TEST(TicketKeyRingTest, RotatesOncePerIntervalAndKeepsOnePreviousKey) {
  TicketKeyRing ring(kInterval);
  TicketKey first, again, second, third;
  ASSERT_TRUE(ring.SealingKey(kStart, first));
  ASSERT_TRUE(ring.SealingKey(kStart + kInterval - kSecond, again));
  EXPECT_TRUE(Same(first, again));
  EXPECT_EQ(Opens(ring, first, kStart + kInterval - kSecond), Match::kCurrent);

  // Due: the first key now only opens, and the client gets a fresh ticket.
  ASSERT_TRUE(ring.SealingKey(kStart + kInterval, second));
  EXPECT_FALSE(Same(first, second));
  EXPECT_NE(first.name, second.name);
  EXPECT_EQ(Opens(ring, second, kStart + kInterval), Match::kCurrent);
  EXPECT_EQ(Opens(ring, first, kStart + kInterval), Match::kPrevious);

  // Two rotations on, the first key is gone.
  ASSERT_TRUE(ring.SealingKey(kStart + 2 * kInterval, third));
  EXPECT_EQ(Opens(ring, first, kStart + 2 * kInterval), Match::kNone);
  EXPECT_EQ(Opens(ring, second, kStart + 2 * kInterval), Match::kPrevious);
  EXPECT_EQ(Opens(ring, third, kStart + 2 * kInterval), Match::kCurrent);
}

TEST(TicketKeyRingTest, AQuietSpellLeavesNoStaleKey) {
  TicketKeyRing ring(kInterval);
  TicketKey first;
  ASSERT_TRUE(ring.SealingKey(kStart, first));
  // Nothing happens for three intervals; an opening alone rotates too.
  EXPECT_EQ(Opens(ring, first, kStart + 3 * kInterval), Match::kNone);
  TicketKey next;
  ASSERT_TRUE(ring.SealingKey(kStart + 3 * kInterval, next));
  EXPECT_FALSE(Same(first, next));
}

TEST(TicketKeyRingTest, KeysAreRandomAndUnknownNamesOpenNothing) {
  TicketKeyRing one(kInterval);
  TicketKeyRing other(kInterval);
  TicketKey a, b;
  ASSERT_TRUE(one.SealingKey(kStart, a));
  ASSERT_TRUE(other.SealingKey(kStart, b));
  EXPECT_NE(a.name, b.name);
  EXPECT_NE(a.cipherKey, b.cipherKey);
  EXPECT_NE(a.macKey, b.macKey);
  EXPECT_NE(a.cipherKey, a.macKey);
  EXPECT_EQ(Opens(one, b, kStart), Match::kNone);
  EXPECT_EQ(Opens(other, a, kStart), Match::kNone);
}

// The workers of an endpoint seal and open tickets at the same time. In each of three
// intervals (a barrier between them) exactly one rotation happens, whichever thread is first.
TEST(TicketKeyRingTest, ConcurrentHandshakesRotateOncePerInterval) {
  TicketKeyRing ring(kInterval);
  constexpr int kThreads = 4;
  constexpr int kIntervals = 3;
  constexpr int kRounds = 200;
  std::barrier sync(kThreads);
  std::vector<std::set<std::array<unsigned char, 16>>> names(kThreads);
  std::atomic<int> unopened{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int interval = 0; interval < kIntervals; ++interval) {
        sync.arrive_and_wait();
        for (int i = 0; i < kRounds; ++i) {
          const auto now = kStart + kInterval * interval + kSecond * (i % 100);
          TicketKey sealed, opened;
          if (!ring.SealingKey(now, sealed) ||
              ring.OpeningKey(sealed.name, now, opened) != Match::kCurrent ||
              !Same(sealed, opened)) {
            ++unopened;
          }
          names[t].insert(sealed.name);
        }
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(unopened.load(), 0);
  std::set<std::array<unsigned char, 16>> all;
  for (const auto& seen : names) all.insert(seen.begin(), seen.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(kIntervals));
}

// Each thread keeps its own copy of the keys: a rotation that another thread made must reach
// it even while its copy is not yet due, both for the tickets it opens and those it seals.
TEST(TicketKeyRingTest, ARotationOnOneThreadReachesTheOthers) {
  TicketKeyRing ring(kInterval);
  TicketKey first, second, sealedAfter;
  ASSERT_TRUE(ring.SealingKey(kStart, first));
  // Another thread's clock is already past the interval: it rotates.
  std::thread([&] { ASSERT_TRUE(ring.SealingKey(kStart + kInterval, second)); }).join();
  ASSERT_FALSE(Same(first, second));
  // This thread's clock is not: its own copy is not due, yet it is no longer the ring's.
  EXPECT_EQ(Opens(ring, first, kStart + kSecond), Match::kPrevious);
  EXPECT_EQ(Opens(ring, second, kStart + kSecond), Match::kCurrent);
  ASSERT_TRUE(ring.SealingKey(kStart + kSecond, sealedAfter));
  EXPECT_TRUE(Same(sealedAfter, second));
}

// More rings than a thread keeps at hand, used in turn: each keeps its own keys.
TEST(TicketKeyRingTest, ManyRingsOnOneThreadKeepTheirOwnKeys) {
  constexpr int kRings = 9;
  std::vector<std::unique_ptr<TicketKeyRing>> rings;
  std::vector<TicketKey> sealed(kRings);
  for (int i = 0; i < kRings; ++i) {
    rings.push_back(std::make_unique<TicketKeyRing>(kInterval));
    ASSERT_TRUE(rings[i]->SealingKey(kStart, sealed[i]));
  }
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kRings; ++i) {
      TicketKey again;
      ASSERT_TRUE(rings[i]->SealingKey(kStart + kSecond, again));
      EXPECT_TRUE(Same(again, sealed[i])) << i;
      for (int j = 0; j < kRings; ++j) {
        EXPECT_EQ(Opens(*rings[i], sealed[j], kStart + kSecond),
                  i == j ? Match::kCurrent : Match::kNone)
            << i << " " << j;
      }
    }
  }
}

struct Resumption {
  const char* name;
  int maxVersion;
  bool freshTicket;  // a resumed connection leaves with a new ticket
};

std::string Ticket(SSL_SESSION* session) {
  const unsigned char* data = nullptr;
  size_t length = 0;
  SSL_SESSION_get0_ticket(session, &data, &length);
  return std::string(reinterpret_cast<const char*>(data), length);
}

TEST(SessionTicketsTest, ResumesOnTheSameContextOnly) {
  // TLS 1.3 clients use each ticket once, so a resumed connection must bring a new one; else a
  // client that keeps reconnecting gets a full handshake every other time.
  const Resumption cases[] = {{"TLS 1.3", 0, true}, {"TLS 1.2", TLS1_2_VERSION, false}};
  auto context = tls::testing::BuildGoodContext();
  auto restarted = tls::testing::BuildGoodContext();
  ASSERT_TRUE(context && restarted);
  for (const auto& c : cases) {
    tls::testing::ClientOffer offer;
    offer.maxVersion = c.maxVersion;
    auto first = tls::testing::RunHandshake(context->native_handle(), offer);
    ASSERT_TRUE(first.done) << c.name;
    EXPECT_FALSE(SSL_session_reused(first.server.get())) << c.name;
    tls::testing::Session session = first.ClientSession();
    ASSERT_TRUE(session && SSL_SESSION_has_ticket(session.get())) << c.name;
    EXPECT_EQ(SSL_SESSION_get_ticket_lifetime_hint(session.get()), kSessionLifetime.count())
        << c.name;

    offer.resume = session.get();
    auto second = tls::testing::RunHandshake(context->native_handle(), offer);
    ASSERT_TRUE(second.done) << c.name;
    EXPECT_TRUE(SSL_session_reused(second.server.get())) << c.name;
    tls::testing::Session next = second.ClientSession();
    ASSERT_TRUE(next && SSL_SESSION_has_ticket(next.get())) << c.name;
    EXPECT_EQ(Ticket(next.get()) != Ticket(session.get()), c.freshTicket) << c.name;

    // Another context (a restarted endpoint) has keys of its own: a full handshake, no failure.
    auto elsewhere = tls::testing::RunHandshake(restarted->native_handle(), offer);
    ASSERT_TRUE(elsewhere.done) << c.name;
    EXPECT_FALSE(SSL_session_reused(elsewhere.server.get())) << c.name;
  }
}

}  // namespace
}  // namespace appweb::tls
