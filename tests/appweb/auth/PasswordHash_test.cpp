#include "appweb/auth/internal/PasswordHash.h"

#include <gtest/gtest.h>

namespace appweb::auth {
namespace {

// Made with libxcrypt for the password "secret" (the digest forms with user joe, realm example).
constexpr char kBcrypt2b[] = "$2b$05$ikVVBbTQZx4ZXWijCDITU.HCd3ABQc8/DQT91/09e730Ea9ydubpO";
constexpr char kBcrypt2y[] = "$2y$05$SZYqEM6mMr8wU4L/iSsXdexbC72iK7k3AwBzCzD55ojN4Q4jwei8i";
constexpr char kSha512[] =
    "$6$ym0tOO5BCqLLA5MM$0tKl1pmxjB/R9XewAnl6lrj/1wsqx4Tv84WRAvqGpD0/c3jcC0s1XQ5V2YNnWVlGJCUBTZa"
    "ChXWN8sOhvJcJi1";
constexpr char kMd5[] = "42c91379ef2afd89b7937690a38ad3c5";
constexpr char kSha256[] = "c14c356bb04c06d7ea2e348049416ebc66fb1e780ca80d12e28d93bde3b0ff88";

TEST(PasswordHashTest, EveryFormAcceptsItsPasswordOnly) {
  for (const char* stored : {kBcrypt2b, kBcrypt2y, kSha512, kMd5, kSha256}) {
    EXPECT_TRUE(VerifyPassword(stored, "joe", "example", "secret")) << stored;
    EXPECT_FALSE(VerifyPassword(stored, "joe", "example", "Secret")) << stored;
    EXPECT_FALSE(VerifyPassword(stored, "joe", "example", "")) << stored;
  }
  // The digest forms hold the user and realm too.
  EXPECT_FALSE(VerifyPassword(kMd5, "ann", "example", "secret"));
  EXPECT_FALSE(VerifyPassword(kSha256, "joe", "other", "secret"));
}

TEST(PasswordHashTest, FormsAreToldApartAndOthersRefused) {
  struct Case {
    std::string stored;
    std::optional<HashForm> form;
  };
  const Case cases[] = {
      {kBcrypt2b, HashForm::kCrypt},
      {kSha512, HashForm::kCrypt},
      {kMd5, HashForm::kMd5Digest},
      {kSha256, HashForm::kSha256Digest},
      {"42C91379EF2AFD89B7937690A38AD3C5", std::nullopt},  // digests are written in lower case
      {"42c91379ef2afd89b7937690a38ad3c", std::nullopt},
      {"$1$md5crypt$abcdefghijklmnopqrstuv", std::nullopt},  // MD5 crypt is too weak
      {"plain", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyHash(c.stored), c.form) << c.stored;
  // A crypt setting the library cannot use is a failed check, not a crash.
  EXPECT_FALSE(VerifyPassword("$2b$99$xx", "joe", "example", "secret"));
  EXPECT_FALSE(VerifyPassword("$6$", "joe", "example", "secret"));
}

TEST(PasswordHashTest, SameSecretComparesWholeValues) {
  EXPECT_TRUE(SameSecret("abc", "abc"));
  EXPECT_FALSE(SameSecret("abc", "abd"));
  EXPECT_FALSE(SameSecret("abc", "abcd"));
  EXPECT_TRUE(SameSecret("", ""));
}

}  // namespace
}  // namespace appweb::auth
