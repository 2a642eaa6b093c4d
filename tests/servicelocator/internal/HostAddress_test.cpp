/*
 * Checks how a host text becomes an IPv4 address in host byte order, with a fake lookup passed in
 * so that no resolver is asked. The fake shares two globals with the tests: one records the name
 * it was given, the other decides whether it succeeds.
 */
#include "servicelocator/internal/HostAddress.h"

#include <gtest/gtest.h>

#include <string>

namespace vx::servicelocator {

namespace {

// Records the names that reach the lookup instead of asking any resolver.
std::string lastLookup;
bool lookupSucceeds = true;

bool FakeLookup(const char* name, std::uint32_t& address) {
  lastLookup = name;
  if (!lookupSucceeds) return false;
  address = 0x0A0B0C0Du;
  return true;
}

TEST(ResolveHostAddress, DottedQuadsSkipTheLookupAndEverythingElseUsesIt) {
  struct Case {
    const char* host;
    std::uint32_t address;
    bool looksUp;
  };
  const Case cases[] = {
      {nullptr, 0x7F000001u, false},           {"", 0x7F000001u, false},
      {"127.0.0.1", 0x7F000001u, false},       {"10.0.0.5", 0x0A000005u, false},
      {"255.255.255.254", 0xFFFFFFFEu, false}, {"300.1.1.1", 0x0A0B0C0Du, true},
      {"1.2.3.-4", 0x0A0B0C0Du, true},         {"1.2.3", 0x0A0B0C0Du, true},
      {"locator.example", 0x0A0B0C0Du, true},
  };
  lookupSucceeds = true;
  for (const Case& c : cases) {
    lastLookup.clear();
    EXPECT_EQ(ResolveHostAddress(c.host, FakeLookup), c.address) << (c.host ? c.host : "null");
    EXPECT_EQ(!lastLookup.empty(), c.looksUp) << (c.host ? c.host : "null");
  }
}

TEST(ResolveHostAddress, UnresolvableNameGivesAllOnes) {
  lookupSucceeds = false;
  EXPECT_EQ(ResolveHostAddress("nowhere.invalid", FakeLookup), kUnresolvedAddress);
  EXPECT_EQ(lastLookup, "nowhere.invalid");
  // The flag is a global, so it is put back for tests that run later in the same process.
  lookupSucceeds = true;
}

}  // namespace

}  // namespace vx::servicelocator
