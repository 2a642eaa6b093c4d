/*
 * Compares the names DefaultSubjectAltNames derives from a common name with whole expected lists,
 * so order and repetition count as much as content. One table covers host names, addresses,
 * loopback names and unusable input; a second test probes the length limit.
 */
#include "certificates/internal/SubjectAltName.h"

#include <gtest/gtest.h>
#include <openssl/err.h>

#include <string>
#include <vector>

#include "tests/certificates/support/ProvisioningFixture.h"

namespace vx::certificates::internal {
namespace {

using Names = std::vector<std::string>;

Names Loopback(Names first = {}) {
  for (const char* name : {"DNS:localhost", "IP:127.0.0.1", "IP:::1"}) first.emplace_back(name);
  return first;
}

TEST(SubjectAltNameTest, TheCommonNameComesFirstInItsKindThenTheLoopbackNamesOnce) {
  struct Case {
    const char* commonName;
    Names expected;
  };
  const Case cases[] = {
      {"web01", Loopback({"DNS:web01"})},
      {"Web-01.corp.example", Loopback({"DNS:Web-01.corp.example"})},
      {"build_box", Loopback({"DNS:build_box"})},
      {"10.1.2.3", Loopback({"IP:10.1.2.3"})},
      {"fe80::2", Loopback({"IP:fe80::2"})},
      // A loopback name keeps the common name's place and is not repeated.
      {"localhost", Loopback()},
      {"127.0.0.1", {"IP:127.0.0.1", "DNS:localhost", "IP:::1"}},
      {"0:0:0:0:0:0:0:1", {"IP:::1", "DNS:localhost", "IP:127.0.0.1"}},
      // No host name: left out, the loopback names stay.
      {"", Loopback()},
      {"my pc", Loopback()},
      {"a..b", Loopback()},
      {".example", Loopback()},
      {"caf\xc3\xa9", Loopback()},
      {"web01,DNS:evil.example", Loopback()},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.commonName);
    const GeneralNamesPtr names = DefaultSubjectAltNames(test.commonName);
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(testing::AltNameTexts(names.get()), test.expected);
    // Trying a text as an address must leave nothing in OpenSSL's per-thread error queue, where
    // later code could take it for its own failure.
    EXPECT_EQ(ERR_peek_error(), 0u);
  }
}

TEST(SubjectAltNameTest, AHostNameBeyondTheDnsLimitIsLeftOut) {
  // 63 + 1 + 63 + 1 + 63 + 1 + 61 = 253. One more "d" makes the last label 62, still a legal
  // label, so the total length alone decides.
  const std::string longest = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                              std::string(63, 'c') + "." + std::string(61, 'd');
  ASSERT_EQ(longest.size(), 253u);
  EXPECT_EQ(testing::AltNameTexts(DefaultSubjectAltNames(longest).get()),
            Loopback({"DNS:" + longest}));
  EXPECT_EQ(testing::AltNameTexts(DefaultSubjectAltNames(longest + "d").get()), Loopback());
}

}  // namespace
}  // namespace vx::certificates::internal
