#include "appweb/tls/internal/SessionStore.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace appweb::tls {
namespace {

// A TLS 1.2 session with id `id` that expires `life` seconds after it was made `age` ago.
SSL_SESSION* MakeSession(const std::string& id, long age = 0, long life = 300) {
  SSL_SESSION* session = SSL_SESSION_new();
  SSL_SESSION_set_protocol_version(session, TLS1_2_VERSION);
  SSL_SESSION_set1_id(session, reinterpret_cast<const unsigned char*>(id.data()),
                      static_cast<unsigned int>(id.size()));
  SSL_SESSION_set_time(session, std::time(nullptr) - age);
  SSL_SESSION_set_timeout(session, life);
  return session;
}

std::span<const unsigned char> Id(const std::string& id) {
  return {reinterpret_cast<const unsigned char*>(id.data()), id.size()};
}

// Whether the store holds a session under `id` (the reference Find gives back is dropped).
bool Holds(SessionStore& store, const std::string& id) {
  SSL_SESSION* found = store.Find(Id(id));
  SSL_SESSION_free(found);
  return found != nullptr;
}

TEST(SessionStoreTest, FindsWhatWasAddedUntilRemovedOrExpired) {
  SessionStore store(8);
  SSL_SESSION* fresh = MakeSession("fresh");
  ASSERT_TRUE(store.Add(fresh));
  ASSERT_TRUE(store.Add(MakeSession("stale", 400)));
  SSL_SESSION* found = store.Find(Id("fresh"));
  EXPECT_EQ(found, fresh);
  EXPECT_FALSE(Holds(store, "stale")) << "an expired session is not resumed";
  EXPECT_FALSE(Holds(store, "never"));
  EXPECT_EQ(store.size(), 1u) << "the expired one was dropped when asked for";

  // Replacing a session under the same id keeps only the new one.
  SSL_SESSION* replacement = MakeSession("fresh");
  ASSERT_TRUE(store.Add(replacement));
  store.Remove(found);  // the old one is not the one stored any more: nothing happens
  EXPECT_TRUE(Holds(store, "fresh"));
  store.Remove(replacement);
  EXPECT_FALSE(Holds(store, "fresh"));
  SSL_SESSION_free(found);
}

TEST(SessionStoreTest, AFullStoreMakesRoomOnlyFromExpiredSessions) {
  SessionStore store(2);
  ASSERT_TRUE(store.Add(MakeSession("a")));
  ASSERT_TRUE(store.Add(MakeSession("b")));
  SSL_SESSION* refused = MakeSession("c");
  EXPECT_FALSE(store.Add(refused)) << "no session that may still resume is evicted";
  SSL_SESSION_free(refused);
  EXPECT_TRUE(Holds(store, "a") && Holds(store, "b"));

  SessionStore aging(2);
  ASSERT_TRUE(aging.Add(MakeSession("old", 400)));
  ASSERT_TRUE(aging.Add(MakeSession("new")));
  EXPECT_TRUE(aging.Add(MakeSession("newer")));
  EXPECT_TRUE(Holds(aging, "new") && Holds(aging, "newer"));
  EXPECT_EQ(aging.size(), 2u);
}

}  // namespace
}  // namespace appweb::tls
