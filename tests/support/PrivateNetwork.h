#pragma once
// Runs a test in a private network namespace of its own (a user and a network namespace with
// loopback up), where fixed ports such as the Service Locator's 3580 are always free and no
// traffic can leave the machine.
//
// At the top of such a test: RUN_TEST_IN_PRIVATE_NETWORK();

#include <gtest/gtest.h>

#include <string>

struct PrivateNetworkRun {
  enum Outcome { kInside, kUnavailable, kPassed, kFailed };
  Outcome outcome;
  std::string output;  // what the run inside printed (kPassed, kFailed)
};

// Inside the namespace: kInside. Outside: runs this test binary, filtered to the current test,
// inside a new namespace and reports how that run went; kUnavailable where the system allows
// no such namespace.
PrivateNetworkRun RunInPrivateNetwork();

// Runs the rest of the current test inside a private network namespace: the test is skipped
// where none can be made; in the outer process it reports the inner run's outcome and returns.
#define RUN_TEST_IN_PRIVATE_NETWORK()                                   \
  do {                                                                  \
    const PrivateNetworkRun privateNetworkRun = RunInPrivateNetwork();  \
    if (privateNetworkRun.outcome == PrivateNetworkRun::kUnavailable) { \
      GTEST_SKIP() << "no private network namespace can be made here";  \
    }                                                                   \
    if (privateNetworkRun.outcome != PrivateNetworkRun::kInside) {      \
      EXPECT_EQ(privateNetworkRun.outcome, PrivateNetworkRun::kPassed)  \
          << privateNetworkRun.output;                                  \
      return;                                                           \
    }                                                                   \
  } while (false)
