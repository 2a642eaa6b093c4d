#include "qsa/osdep/CriticalSection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/BoundedRun.h"

namespace vx::qsa::osdep {
namespace {

// A section that is not recursive deadlocks its own thread at the second lock.
TEST(CriticalSectionTest, IsRecursive) {
  EXPECT_TRUE(FinishesWithin(std::chrono::seconds(30), [] {
    CriticalSection section;
    CriticalSectionLock outer(section);
    { CriticalSectionLock inner(section); }
    CriticalSectionLock again(section);
  })) << "the thread that holds the section takes it again";
}

TEST(CriticalSectionTest, ExcludesOtherThreads) {
  CriticalSection section;
  // A plain long: only the lock keeps the increments apart. Four threads of 20000 rounds must give
  // 80000, and any lost update lowers it.
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        CriticalSectionLock lock(section);
        CriticalSectionLock nested(section);
        ++counter;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, 80000);
}

// A lock left held by a guard would block the other thread for ever.
TEST(CriticalSectionTest, GuardReleasesOnExceptionAndEarlyUnlock) {
  CriticalSection section;
  EXPECT_THROW(
      {
        CriticalSectionLock lock(section);
        throw std::runtime_error("passing");
      },
      std::runtime_error);
  {
    CriticalSectionLock lock(section);
    lock.Unlock();
    bool taken = false;
    // `taken` needs no atomic, since it is read only after the join.
    std::thread other([&] {
      CriticalSectionLock inner(section);
      taken = true;
    });
    other.join();
    EXPECT_TRUE(taken);
  }
  std::thread after([&] { CriticalSectionLock lock(section); });
  after.join();
}

}  // namespace
}  // namespace vx::qsa::osdep
