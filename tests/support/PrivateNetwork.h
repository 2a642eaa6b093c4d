#pragma once
// Runs a test in a private network namespace of its own (a user and a network namespace with
// loopback up), where fixed ports such as the Service Locator's 3580 are always free and no
// traffic can leave the machine.
//
// At the top of such a test:
//   const PrivateNetworkRun run = RunInPrivateNetwork();
//   if (run.outcome == PrivateNetworkRun::kUnavailable) GTEST_SKIP() << "...";
//   if (run.outcome != PrivateNetworkRun::kInside) {
//     EXPECT_EQ(run.outcome, PrivateNetworkRun::kPassed) << run.output;
//     return;
//   }
//   ... the test itself, now inside the namespace ...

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
