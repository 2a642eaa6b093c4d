/*
 * Tells the two kinds of event apart by counting the threads that get through Wait. With the first
 * constructor argument true the event stays signalled; with it false each wait that passes uses
 * the signal up. The second argument is the starting state. To show that a thread is held back,
 * the tests sleep for kSettle before reading the count.
 */
#include "qsa/osdep/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/support/BoundedRun.h"

namespace vx::qsa::osdep {
namespace {

using namespace std::chrono_literals;

// Long enough for a waiter that should not pass to have passed if the event were wrong.
constexpr auto kSettle = 50ms;

// Has no time limit of its own, and also returns when the count overshoots, so the caller checks
// the exact number.
void WaitUntil(const std::atomic<int>& value, int expected) {
  while (value.load() < expected) std::this_thread::sleep_for(1ms);
}

// Each wait would block for ever on an event made unsignalled, so the body runs bounded.
TEST(EventTest, InitiallySignalledPasses) {
  EXPECT_TRUE(FinishesWithin(std::chrono::seconds(30), [] {
    Event manual(true, true);
    manual.Wait();
    manual.Wait();
  })) << "a manual-reset event made signalled lets every wait pass";
  EXPECT_TRUE(FinishesWithin(std::chrono::seconds(30), [] {
    Event automatic(false, true);
    automatic.Wait();
  })) << "an automatic-reset event made signalled lets the first wait pass";
}

TEST(EventTest, ManualResetStaysSignalledAndReleasesEveryWaiter) {
  Event event(true, false);
  std::atomic<int> passed{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      event.Wait();
      ++passed;
    });
  }
  std::this_thread::sleep_for(kSettle);
  EXPECT_EQ(passed.load(), 0);
  event.Set();
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(passed.load(), 4);
  // Returns only if the four waiters left the event signalled.
  event.Wait();
}

TEST(EventTest, AutoResetReleasesOneWaiterPerSet) {
  Event event(false, false);
  std::atomic<int> passed{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&] {
      event.Wait();
      ++passed;
    });
  }
  // The waiters may not have reached Wait yet; that does no harm, as the signal is kept until one
  // does.
  event.Set();
  WaitUntil(passed, 1);
  std::this_thread::sleep_for(kSettle);
  EXPECT_EQ(passed.load(), 1);
  event.Set();
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(passed.load(), 2);
}

TEST(EventTest, AutoResetKeepsASetWithoutWaiterForTheNextWaitOnly) {
  Event event(false, false);
  event.Set();
  event.Set();
  // The two sets count as one: this wait uses it up, and the thread below must block until the
  // third Set.
  event.Wait();
  std::atomic<int> passed{0};
  std::thread waiter([&] {
    event.Wait();
    ++passed;
  });
  std::this_thread::sleep_for(kSettle);
  EXPECT_EQ(passed.load(), 0);
  event.Set();
  waiter.join();
  EXPECT_EQ(passed.load(), 1);
}

}  // namespace
}  // namespace vx::qsa::osdep
