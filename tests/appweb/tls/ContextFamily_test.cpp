/*
 * Checks how a server context is spread over threads: ContextForThisThread gives each thread a
 * replica, sessions made on one replica resume on another and on the first context, and a server
 * name moves the handshake to the named host's replica. The handshakes run in memory on threads
 * started by OnThreadOfItsOwn, which blocks until the work returns, so locals captured by
 * reference outlive it.
 */
#include "appweb/tls/internal/ContextFamily.h"

#include <gtest/gtest.h>

#include <string>

#include "appweb/tls/internal/ServerNames.h"
#include "appweb/tls/internal/TlsContext.h"
#include "tests/appweb/tls/MemoryHandshake.h"
#include "tests/appweb/tls/TlsTestPki.h"

namespace appweb::tls {
namespace {

using tls::testing::ClientOffer;
using tls::testing::Handshake;
using tls::testing::OnThreadOfItsOwn;
using tls::testing::Pki;
using tls::testing::RunHandshake;
using tls::testing::RunHandshakeOnThreadReplica;
using tls::testing::Session;
using tls::testing::ThreadHandshake;

// A maxVersion of 0 leaves the client uncapped, which gives TLS 1.3. With noTicket the client
// holds only a session id, so the server side must find the session in a cache that the replicas
// have in common.
struct Resumption {
  const char* name;
  int maxVersion;
  bool noTicket;
};

TEST(ContextFamilyTest, EachThreadHasItsOwnReplicaAndResumesTheSessionsOfTheOthers) {
  const Resumption cases[] = {
      {"TLS 1.3 ticket", 0, false},
      {"TLS 1.2 ticket", TLS1_2_VERSION, false},
      {"TLS 1.2 session id", TLS1_2_VERSION, true},
  };
  auto context = tls::testing::BuildGoodContext();
  ASSERT_TRUE(context);
  // Borrowed from `context`, which has to stay alive for all the handshakes below.
  SSL_CTX* first = context->native_handle();
  for (const auto& c : cases) {
    ClientOffer offer;
    offer.maxVersion = c.maxVersion;
    offer.noTicket = c.noTicket;
    // A full handshake on one thread, then a resumption on another while the first still runs,
    // as on two worker loops: each has a library context of its own.
    struct Both {
      ThreadHandshake made;
      ThreadHandshake resumed;
      Session session;
    };
    Both both = OnThreadOfItsOwn([&] {
      Both on;
      on.made = RunHandshakeOnThreadReplica(first, offer);
      // Taken after RunHandshake has read past the handshake, because TLS 1.3 tickets arrive only
      // then.
      on.session = on.made.handshake.ClientSession();
      // A copy, so that `offer` itself stays without a session and the next case starts with a
      // full handshake. The copy only borrows the session, which `on` owns until the inner thread
      // is done.
      ClientOffer again = offer;
      again.resume = on.session.get();
      on.resumed = OnThreadOfItsOwn([&] { return RunHandshakeOnThreadReplica(first, again); });
      return on;
    });
    const ThreadHandshake& made = both.made;
    ASSERT_TRUE(made.handshake.done) << c.name;
    // The threads have ended by now, so the replica pointers are only compared and not used.
    EXPECT_NE(made.replica, first) << c.name;
    EXPECT_EQ(made.again, made.replica) << c.name << ": one replica per thread";
    EXPECT_FALSE(SSL_session_reused(made.handshake.server.get())) << c.name;
    ASSERT_TRUE(both.session) << c.name;
    EXPECT_EQ(SSL_SESSION_has_ticket(both.session.get()), c.noTicket ? 0 : 1) << c.name;

    ASSERT_TRUE(both.resumed.handshake.done) << c.name;
    EXPECT_NE(both.resumed.replica, made.replica) << c.name << ": another thread, another replica";
    EXPECT_NE(both.resumed.replica, first) << c.name;
    EXPECT_TRUE(SSL_session_reused(both.resumed.handshake.server.get())) << c.name;

    // The same session once more, now against the first context: what a replica issued must be
    // accepted there too.
    offer.resume = both.session.get();
    Handshake onFirst = RunHandshake(first, offer);
    ASSERT_TRUE(onFirst.done) << c.name;
    EXPECT_TRUE(SSL_session_reused(onFirst.server.get())) << c.name;
  }
}

TEST(ContextFamilyTest, AHandshakeNamingAHostGoesOnWithThatHostsReplicaForTheThread) {
  MprSsl siteSettings;
  siteSettings.certFile = Pki().siteACert;
  siteSettings.keyFile = Pki().siteAKey;
  std::string error;
  auto site = BuildTlsContext(siteSettings, error);
  ASSERT_TRUE(site) << error;
  auto endpoint = tls::testing::BuildGoodContext();
  ASSERT_TRUE(endpoint);
  // The lookup below captures this raw pointer, so `site` must outlive the handshakes on
  // `endpoint`.
  SSL_CTX* siteFirst = site->native_handle();
  ASSERT_TRUE(InstallServerNames(
      endpoint->native_handle(),
      [siteFirst](std::string_view name) { return name == "a.test" ? siteFirst : nullptr; }, error))
      << error;

  // Plain flags, worked out on the worker thread: ContextForThisThread answers for its caller, so
  // asking again on the main thread would compare against another replica.
  struct Seen {
    bool done = false;
    bool onSiteReplica = false;
    bool siteCertificate = false;
  };
  for (const char* name : {"a.test", "unknown.test"}) {
    // On a thread of its own, as a worker loop runs it.
    Seen seen = OnThreadOfItsOwn([&] {
      ClientOffer offer;
      offer.serverName = name;
      Handshake h = RunHandshake(ContextForThisThread(endpoint->native_handle()), offer);
      // Reports the context the connection ended up with, which differs from the one it was
      // created on once the server name has switched it.
      SSL_CTX* now = SSL_get_SSL_CTX(h.server.get());
      // Borrowed from h.client, so it is compared before `h` goes out of scope.
      X509* leaf = SSL_get0_peer_certificate(h.client.get());
      return Seen{h.done, now == ContextForThisThread(siteFirst),
                  leaf != nullptr && X509_cmp(leaf, SSL_CTX_get0_certificate(siteFirst)) == 0};
    });
    // For the unknown name the lookup returns null; the handshake must still finish, with the
    // endpoint's own certificate and context.
    const bool named = std::string_view(name) == "a.test";
    ASSERT_TRUE(seen.done) << name;
    EXPECT_EQ(seen.onSiteReplica, named) << name;
    EXPECT_EQ(seen.siteCertificate, named) << name;
  }
}

TEST(ContextFamilyTest, OtherContextsHaveNoReplica) {
  // Made directly with SSL_CTX_new and so part of no family: it must come back as the same
  // pointer. ClientContext serves only as the owner here.
  tls::testing::ClientContext plain(SSL_CTX_new(TLS_server_method()));
  EXPECT_EQ(ContextForThisThread(plain.get()), plain.get());
  EXPECT_EQ(ContextForThisThread(nullptr), nullptr);
}

}  // namespace
}  // namespace appweb::tls
