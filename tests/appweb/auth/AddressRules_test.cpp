/*
 * Parses address blocks and checks how an allow list and a deny list combine into one decision for
 * a remote address. A helper turns block texts into rules, and a table runs remotes through
 * Permits under both orders. A second test fixes which block texts parse at all. No state passes
 * from case to case, since each builds its own rules.
 */
#include "appweb/auth/internal/AddressRules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace appweb::auth {
namespace {

// Each text must be a valid block, because the parse result is dereferenced at once; texts that
// should be refused belong in BadBlocksAreRefused.
AccessRules Rules(AccessOrder order, const std::vector<std::string>& allow,
                  const std::vector<std::string>& deny) {
  AccessRules rules;
  rules.order = order;
  for (const auto& text : allow) rules.allow.push_back(*ParseAddressBlock(text));
  for (const auto& text : deny) rules.deny.push_back(*ParseAddressBlock(text));
  return rules;
}

TEST(AddressRulesTest, OrderDecidesWhichListWins) {
  struct Case {
    AccessOrder order;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
    std::string remote;
    bool permitted;
  };
  const auto allowDeny = AccessOrder::kAllowDeny;
  const auto denyAllow = AccessOrder::kDenyAllow;
  const Case cases[] = {
      {denyAllow, {}, {}, "192.0.2.1", true},
      {allowDeny, {}, {}, "192.0.2.1", false},
      {allowDeny, {"127.0.0.1"}, {}, "127.0.0.1", true},
      {allowDeny, {"127.0.0.1"}, {}, "127.0.0.2", false},
      {allowDeny, {"127.0.0.0/8"}, {"127.0.0.2"}, "127.0.0.2", false},
      {allowDeny, {"127.0.0.0/8"}, {"127.0.0.2"}, "127.0.0.3", true},
      {denyAllow, {"127.0.0.1"}, {"all"}, "127.0.0.1", true},
      {denyAllow, {"127.0.0.1"}, {"all"}, "127.0.0.2", false},
      {denyAllow, {}, {"10.0.0.0/8"}, "10.200.1.1", false},
      {denyAllow, {}, {"10.0.0.0/8"}, "11.0.0.1", true},
      {denyAllow, {}, {"10.1.2.128/25"}, "10.1.2.127", true},
      {denyAllow, {}, {"10.1.2.128/25"}, "10.1.2.200", false},
      // IPv4-mapped addresses are their IPv4 address, whichever side writes them so.
      {allowDeny, {"127.0.0.1"}, {}, "::ffff:127.0.0.1", true},
      {allowDeny, {"::ffff:127.0.0.1"}, {}, "127.0.0.1", true},
      {denyAllow, {}, {"192.0.2.0/24"}, "::ffff:192.0.2.9", false},
      {allowDeny, {"2001:db8::/32"}, {}, "2001:db8:1::5", true},
      {allowDeny, {"2001:db8::/32"}, {}, "2001:db9::5", false},
      {allowDeny, {"::1"}, {}, "[::1]", true},
      {allowDeny, {"fe80::/10"}, {}, "fe80::1%eth0", true},
      // An IPv4 block holds no IPv6 address, and no IPv4 address is in ::1.
      {allowDeny, {"0.0.0.0/0"}, {}, "2001:db8::1", false},
      {allowDeny, {"0.0.0.0/0"}, {}, "198.51.100.7", true},
      {allowDeny, {"all"}, {}, "2001:db8::1", true},
      // What is no address is refused once the rules restrict anything.
      {denyAllow, {}, {"10.0.0.0/8"}, "", false},
      {denyAllow, {}, {"10.0.0.0/8"}, "localhost", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Rules(c.order, c.allow, c.deny).Permits(c.remote), c.permitted) << c.remote;
  }
}

// Prefix lengths may run from 0 up to the address width, so 33 and 129 are each one too many, and
// text left over after the number refuses the block.
TEST(AddressRulesTest, BadBlocksAreRefused) {
  for (const char* text : {"", "10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/-1", "10.0.0",
                           "example.test", "10.0.0.1/8x", "1.2.3.4/08 ", "::ffff:1.2.3.4/129"}) {
    EXPECT_FALSE(ParseAddressBlock(text)) << text;
  }
  for (const char* text : {"all", "10.0.0.0/0", "::/0", "::ffff:10.0.0.0/8", "2001:db8::/128"}) {
    EXPECT_TRUE(ParseAddressBlock(text)) << text;
  }
}

}  // namespace
}  // namespace appweb::auth
