/*
 * Checks that a remembered login is found again only under the same key, store version and
 * lifetime, and that each thread sees its own table. Time is passed in, so expiry is tested
 * without waiting.
 */
#include "appweb/auth/internal/CredentialCache.h"

#include <gtest/gtest.h>

#include <thread>

namespace appweb::auth {
namespace {

TEST(CredentialCacheTest, EntriesHoldForTheirStoreVersionAndLifetime) {
  CredentialCache cache;
  auto now = CredentialCache::Clock::now();
  auto key = CredentialCache::KeyOf("staff", "Basic am9lOnNlY3JldA==");
  EXPECT_EQ(cache.Find(key, 7, now), "");
  cache.Remember(key, 7, "joe", now);
  EXPECT_EQ(cache.Find(key, 7, now), "joe");
  EXPECT_EQ(cache.Find(key, 8, now), "") << "another store version";
  // The lifetime's end is exclusive: at exactly now + kLifetime the entry is already gone.
  EXPECT_EQ(cache.Find(key, 7, now + CredentialCache::kLifetime), "") << "expired";
  EXPECT_EQ(cache.Find(CredentialCache::KeyOf("other", "Basic am9lOnNlY3JldA=="), 7, now), "");
  EXPECT_EQ(cache.Find(CredentialCache::KeyOf("staff", "Basic am9lOnNlY3JldB=="), 7, now), "");
}

TEST(CredentialCacheTest, EachThreadHasItsOwnTable) {
  auto key = CredentialCache::KeyOf("r", "h");
  auto now = CredentialCache::Clock::now();
  CredentialCache::ForThisThread().Remember(key, 1, "joe", now);
  // Starting from "unset" tells a real miss, which yields "", from a lookup that never ran.
  std::string seen = "unset";
  std::thread other([&] { seen = CredentialCache::ForThisThread().Find(key, 1, now); });
  other.join();
  EXPECT_EQ(seen, "");
  EXPECT_EQ(CredentialCache::ForThisThread().Find(key, 1, now), "joe");
}

}  // namespace
}  // namespace appweb::auth
