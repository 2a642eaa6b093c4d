/*
 * Checks the life of a digest nonce: Issue makes it, Check judges its origin and age, and Admit
 * also records the request count so that no count passes twice. The tests cover forged, stale and
 * replayed nonces, a table that is full, and several threads sharing one table.
 */
#include "appweb/auth/internal/DigestNonces.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace appweb::auth {
namespace {

using Verdict = DigestNonces::Verdict;
using namespace std::chrono_literals;

TEST(DigestNoncesTest, NoncesAreBoundToRealmSecretAndTime) {
  DigestNonces nonces(60s, 100);
  const auto now = DigestNonces::Clock::now();
  std::string nonce = nonces.Issue("staff", now);
  EXPECT_EQ(nonces.Check(nonce, "staff", now), Verdict::kFresh);
  // The lifetime is half open: at 59 s of 60 the nonce is fresh, at exactly 60 s it is stale.
  EXPECT_EQ(nonces.Check(nonce, "staff", now + 59s), Verdict::kFresh);
  EXPECT_EQ(nonces.Check(nonce, "staff", now + 60s), Verdict::kStale);
  EXPECT_EQ(nonces.Check(nonce, "other", now), Verdict::kForged);
  std::string tampered = nonce;
  // The replacement digit always differs from the one there, so the nonce is sure to be altered.
  tampered[3] = tampered[3] == '0' ? '1' : '0';
  EXPECT_EQ(nonces.Check(tampered, "staff", now), Verdict::kForged);
  EXPECT_EQ(nonces.Check(nonce.substr(1), "staff", now), Verdict::kForged);
  // Another process (another secret) never made this nonce.
  DigestNonces elsewhere(60s, 100);
  EXPECT_EQ(elsewhere.Check(nonce, "staff", now), Verdict::kForged);
  EXPECT_NE(nonces.Issue("staff", now), nonce);
}

TEST(DigestNoncesTest, EachCountIsAdmittedOnce) {
  DigestNonces nonces(60s, 100);
  std::string nonce = nonces.Issue("r");
  EXPECT_EQ(nonces.Admit(nonce, 1), Verdict::kFresh);
  EXPECT_EQ(nonces.Admit(nonce, 1), Verdict::kReplayed);
  // Counts may skip but must rise: once 3 is admitted, 2 is refused although it was never sent.
  EXPECT_EQ(nonces.Admit(nonce, 3), Verdict::kFresh);
  EXPECT_EQ(nonces.Admit(nonce, 2), Verdict::kReplayed);
  EXPECT_EQ(nonces.Admit("junk", 1), Verdict::kForged);
}

// A full table drops its oldest nonce, and that nonce (with every older one) is stale from
// then on: it cannot be replayed from count 1 again.
TEST(DigestNoncesTest, AFullTableMakesItsOldestNoncesStale) {
  // Issuing takes no room in the table of two, since the first nonce is still fresh after three
  // were issued. Admitting the third is what pushes the first out.
  DigestNonces nonces(60s, 2);
  std::string first = nonces.Issue("r");
  std::string second = nonces.Issue("r");
  std::string third = nonces.Issue("r");
  EXPECT_EQ(nonces.Admit(first, 1), Verdict::kFresh);
  EXPECT_EQ(nonces.Admit(second, 1), Verdict::kFresh);
  EXPECT_EQ(nonces.Admit(third, 1), Verdict::kFresh);
  EXPECT_EQ(nonces.Admit(first, 1), Verdict::kStale);
  EXPECT_EQ(nonces.Admit(first, 2), Verdict::kStale);
  EXPECT_EQ(nonces.Admit(second, 2), Verdict::kFresh);
  EXPECT_EQ(nonces.Admit(third, 1), Verdict::kReplayed);
}

TEST(DigestNoncesTest, ThreadsShareTheTable) {
  DigestNonces nonces(60s, 64);
  std::string nonce = nonces.Issue("r");
  constexpr int kThreads = 4;
  constexpr uint32_t kCounts = 200;
  // Each thread adds to its own element and the sum is taken after the joins, so the counters need
  // no lock.
  std::vector<int> admitted(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (uint32_t count = 1; count <= kCounts; ++count) {
        admitted[t] += nonces.Admit(nonce, count) == Verdict::kFresh;
        // These 800 extra nonces far exceed the table's 64 places, yet must not push out the nonce
        // under test, or the last check would see kStale.
        nonces.Issue("r");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  int total = 0;
  for (int n : admitted) total += n;
  // Each count is admitted at most once whoever sends it, and the highest always is.
  EXPECT_LE(total, static_cast<int>(kCounts));
  EXPECT_GE(total, 1);
  EXPECT_EQ(nonces.Admit(nonce, kCounts), Verdict::kReplayed);
}

}  // namespace
}  // namespace appweb::auth
