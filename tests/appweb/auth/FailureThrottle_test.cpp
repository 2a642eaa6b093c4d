/*
 * Checks how long an address must wait after failed logins. Fail records a failure and RetryAfter
 * tells the wait that is left, both at a time the test passes in, so nothing sleeps.
 */
#include "appweb/auth/internal/FailureThrottle.h"

#include <gtest/gtest.h>

#include <memory>

namespace appweb::auth {
namespace {

using namespace std::chrono_literals;

TEST(FailureThrottleTest, RepeatedFailuresWaitLongerEachTime) {
  auto throttle = std::make_unique<FailureThrottle>();
  auto now = FailureThrottle::Clock::now();
  for (uint32_t i = 0; i < FailureThrottle::kFreeFailures; ++i) {
    throttle->Fail("192.0.2.1", now);
    EXPECT_EQ(throttle->RetryAfter("192.0.2.1", now), 0s) << i;
  }
  // Past the free failures the wait doubles with each one, and it is over at exactly now + wait.
  const std::chrono::seconds expected[] = {1s, 2s, 4s, 8s};
  for (auto wait : expected) {
    throttle->Fail("192.0.2.1", now);
    EXPECT_EQ(throttle->RetryAfter("192.0.2.1", now), wait);
    EXPECT_EQ(throttle->RetryAfter("192.0.2.1", now + wait), 0s);
  }
  // Forty more doublings would grow without bound, so the wait must stop at kLongestWindow.
  for (int i = 0; i < 40; ++i) throttle->Fail("192.0.2.1", now);
  EXPECT_EQ(throttle->RetryAfter("192.0.2.1", now), FailureThrottle::kLongestWindow);
  // A quiet period forgets: the next failure starts the count again.
  now += FailureThrottle::kForgetAfter + 1s;
  throttle->Fail("192.0.2.1", now);
  EXPECT_EQ(throttle->RetryAfter("192.0.2.1", now), 0s);
}

TEST(FailureThrottleTest, AddressesCountApartAndIpv6ByItsBlock) {
  auto throttle = std::make_unique<FailureThrottle>();
  auto now = FailureThrottle::Clock::now();
  // The loop runs one past the free failures, each from a different address. They share their
  // first 64 bits and count together, so even ::ffff, which never failed, must wait.
  for (uint32_t i = 0; i <= FailureThrottle::kFreeFailures; ++i) {
    throttle->Fail("2001:db8:1:2::" + std::to_string(i + 1), now);
  }
  EXPECT_GT(throttle->RetryAfter("2001:db8:1:2::ffff", now), 0s);
  EXPECT_EQ(throttle->RetryAfter("192.0.2.1", now), 0s);
  for (uint32_t i = 0; i <= FailureThrottle::kFreeFailures; ++i)
    throttle->Fail("::ffff:10.0.0.1", now);
  EXPECT_GT(throttle->RetryAfter("10.0.0.1", now), 0s) << "an IPv4-mapped address is IPv4";
}

}  // namespace
}  // namespace appweb::auth
