/*
 * Checks that RaiseDescriptorLimit lifts the soft descriptor limit to the hard one and returns the
 * value reached, using the test process's real limit, which the fixture saves at construction and
 * restores after each test.
 */
#include "host/HostEnvironment.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>

namespace webhost {
namespace {

rlimit DescriptorLimit() {
  rlimit limit{};
  EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  return limit;
}

// Puts the limit back as it was, whatever the test did to it.
class DescriptorLimitTest : public ::testing::Test {
 protected:
  void TearDown() override { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  const rlimit saved_ = DescriptorLimit();
};

TEST_F(DescriptorLimitTest, RaisesTheSoftLimitToTheHardOne) {
  rlimit low = saved_;
  // Only the soft value drops, so it can be raised again without privilege; min covers a hard
  // limit below 64, which setrlimit would not let the soft one exceed.
  low.rlim_cur = std::min<rlim_t>(saved_.rlim_max, 64);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

  EXPECT_EQ(RaiseDescriptorLimit(), saved_.rlim_max);
  const rlimit now = DescriptorLimit();
  EXPECT_EQ(now.rlim_cur, saved_.rlim_max);
  EXPECT_EQ(now.rlim_max, saved_.rlim_max) << "the hard limit stays as it was";
}

TEST_F(DescriptorLimitTest, LeavesALimitThatIsAlreadyAtTheHardOne) {
  rlimit full = saved_;
  full.rlim_cur = saved_.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &full), 0);
  EXPECT_EQ(RaiseDescriptorLimit(), saved_.rlim_max);
}

}  // namespace
}  // namespace webhost
