#pragma once
// The contexts made from one host's TLS settings: the first, built when the configuration is
// loaded, and a replica of it for each worker thread, made in that thread's own OpenSSL library
// context on the thread's first handshake there.
//
// Why replicas: OpenSSL 3 takes the shared read-write locks of a library context (algorithm
// fetches, the name map, the property cache) many times per handshake; with every worker on the
// one default library context those locks bounce between the cores. A library context per
// thread makes every one of them uncontended. Keys and certificates are loaded into each
// replica, so no key is used across providers.
//
// What must not differ between the loops is shared instead: the session id context, the ticket
// keys and the TLS 1.2 session store, so a session made on one loop resumes on any other.

#include <openssl/ssl.h>

#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "appweb/model/internal/Ssl.h"
#include "appweb/tls/internal/SessionStore.h"
#include "appweb/tls/internal/SessionTickets.h"

namespace appweb::tls {

// The calling thread's own library context: no other thread holds it while this one lives. Null
// when OpenSSL cannot make one. Library contexts are freed only with this library: a context
// made in one, and the connections that hold it, may outlive the thread and even the context's
// family (a connection keeps the context its server name chose), and OpenSSL cannot keep a
// library context alive for them. A thread that ends gives its library context to the next
// thread that asks, so there are never more than the threads that handshook at the same time.
OSSL_LIB_CTX* ThreadLibrary();

struct ContextFamily {
  struct ContextFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
  };
  struct Replica {
    OSSL_LIB_CTX* library;
    // Null when the replica could not be made like the first context; its thread then uses
    // the first.
    std::unique_ptr<SSL_CTX, ContextFree> context;
  };

  // Makes a replica of `first` in `library` like `first` was made, or null.
  using MakeReplica = SSL_CTX* (*)(SSL_CTX* first, const ContextFamily& family,
                                   OSSL_LIB_CTX* library);

  MprSsl settings;
  MakeReplica makeReplica = nullptr;
  std::array<unsigned char, SSL_MAX_SID_CTX_LENGTH> sessionContext{};
  std::shared_ptr<TicketKeyRing> tickets;
  std::shared_ptr<SessionStore> sessions;

  // Guards `replicas`. Taken once per thread and family (and per handshake that a server name
  // moves to a host of its own), not per connection.
  std::mutex lock;
  std::vector<Replica> replicas;
};

// Hands `family` to `ctx`, which frees it. False when OpenSSL cannot hold it.
bool AttachFamily(SSL_CTX* ctx, std::unique_ptr<ContextFamily> family);
// The family `ctx` heads, or null for a context of another kind.
ContextFamily* FamilyOf(SSL_CTX* ctx);

// The context the calling thread handshakes with for `context` (one that BuildTlsContext made):
// its replica in the thread's own library context, made on the thread's first call, which
// resumes the sessions of every other replica and of `context`. `context` itself when no
// replica can be made like it (its files changed or went away since), and for any other
// context. The replica lives as long as `context`. Any thread.
SSL_CTX* ContextForThisThread(SSL_CTX* context);

}  // namespace appweb::tls
