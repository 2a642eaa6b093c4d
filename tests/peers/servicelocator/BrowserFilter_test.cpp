/*
 * Checks, row by row from tables, which Host values count as this machine and which request heads
 * are refused as a browser's. The first test calls IsAcceptedHost directly with a host and the
 * connection's local address. The second parses a head with ParseRequestHead and hands the result
 * to BrowserRefusal, which returns the reason as text or nothing when the request may go on. No
 * state passes from one row to the next.
 */
#include "peers/servicelocator/BrowserFilter.h"

#include <gtest/gtest.h>

namespace servicelocatord {
namespace {

TEST(IsAcceptedHost, LoopbackNamesAndTheLocalAddressOnly) {
  struct Case {
    const char* host;
    const char* local;
    bool accepted;
  };
  const Case cases[] = {
      {"localhost", "127.0.0.1", true},
      {"LocalHost:3580", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1:3580", "127.0.0.1", true},
      {"127.200.3.4:1", "127.0.0.1", true},
      {"[::1]", "127.0.0.1", true},
      {"[::1]:3580", "127.0.0.1", true},
      {"192.0.2.7:3580", "192.0.2.7", true},
      {"192.0.2.7", "::ffff:192.0.2.7", true},
      {"[2001:db8::5]:80", "2001:db8::5", true},
      // Everything a page or a rebound name could put there.
      {"", "127.0.0.1", false},
      {"evil.example", "127.0.0.1", false},
      {"evil.example:3580", "127.0.0.1", false},
      {"localhost.evil.example", "127.0.0.1", false},
      {"127.0.0.1.evil.example", "127.0.0.1", false},
      {"localhost:", "127.0.0.1", false},
      {"localhost:80x", "127.0.0.1", false},
      {"localhost:1234567", "127.0.0.1", false},
      {"127.0.0.1:80:80", "127.0.0.1", false},
      {"127.1", "127.0.0.1", false},
      {"0x7f.0.0.1", "127.0.0.1", false},
      {"127.0.0.256", "127.0.0.1", false},
      {"128.0.0.1", "127.0.0.1", false},
      {"192.0.2.8", "192.0.2.7", false},
      {"::1", "127.0.0.1", false},
      {"[::1", "127.0.0.1", false},
      {"[::2]", "127.0.0.1", false},
      {"[127.0.0.1]", "127.0.0.1", false},
      {"[::1]x", "127.0.0.1", false},
      {"[fe80::1%25eth0]", "fe80::1", false},
      {"0.0.0.0:3580", "127.0.0.1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsAcceptedHost(c.host, c.local), c.accepted) << c.host << " on " << c.local;
  }
}

// A head without a Host field is accepted, as is Sec-Fetch-Site with none or same-origin in either
// case. Origin refuses by its mere presence, even with no value, and a second Host is judged as
// well as the first.
TEST(BrowserRefusal, NamesTheFieldThatGaveTheBrowserAway) {
  struct Case {
    const char* head;
    const char* refusal;  // null: accepted
  };
  const Case cases[] = {
      {"GET / HTTP/1.0", nullptr},
      {"GET / HTTP/1.1\r\nHost: localhost\r\nSec-Fetch-Site: none", nullptr},
      {"GET / HTTP/1.1\r\nSec-Fetch-Site: Same-Origin", nullptr},
      {"GET / HTTP/1.1\r\nOrigin: null", "refused: Origin field"},
      {"GET / HTTP/1.1\r\norigin:", "refused: Origin field"},
      {"GET / HTTP/1.1\r\nSec-Fetch-Site: same-site", "refused: Sec-Fetch-Site \"same-site\""},
      {"GET / HTTP/1.1\r\nHost: a\x01z", "refused: Host \"a\\x01z\""},
      {"GET / HTTP/1.1\r\nHost: localhost\r\nHost: evil.example", "refused: Host \"evil.example\""},
  };
  for (const Case& c : cases) {
    const auto head = ParseRequestHead(c.head);
    ASSERT_TRUE(head) << c.head;
    const std::optional<std::string> refusal = BrowserRefusal(*head, "127.0.0.1");
    if (c.refusal == nullptr) {
      // The message is built only when the check fails, and then the optional holds a value to
      // dereference.
      EXPECT_FALSE(refusal) << c.head << ": " << *refusal;
    } else {
      EXPECT_EQ(refusal, c.refusal) << c.head;
    }
  }
}

}  // namespace
}  // namespace servicelocatord
