#pragma once
// TLS handshakes between a client and a server context in memory (a BIO pair), so the
// contexts the engine builds are tried with real handshakes and no sockets.

#include <openssl/ssl.h>

#include <future>
#include <memory>
#include <string>

namespace appweb::tls::testing {

struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
  void operator()(SSL_SESSION* session) const { SSL_SESSION_free(session); }
};
using Ssl = std::unique_ptr<SSL, SslFree>;
using ClientContext = std::unique_ptr<SSL_CTX, SslFree>;
using Session = std::unique_ptr<SSL_SESSION, SslFree>;

// What a client asks for; empty fields keep OpenSSL's client defaults.
struct ClientOffer {
  int maxVersion = 0;
  std::string tls12Ciphers;
  std::string groups;
  std::string alpn;  // wire format: each name preceded by its length
  SSL_SESSION* resume = nullptr;
  bool noTicket = false;   // TLS 1.2: resume by session id rather than by ticket
  std::string serverName;  // sent as SNI when not empty
};

// One finished (or failed) handshake; both ends stay alive for inspection.
struct Handshake {
  ClientContext clientContext;
  Ssl client;
  Ssl server;
  bool done = false;

  // The session the client may resume with, ticket included (null when none was issued).
  Session ClientSession() const { return Session(SSL_get1_session(client.get())); }
  std::string Alpn() const;
};

// Runs a full or resumed handshake of a client with `offer` against `serverContext`, then lets
// the client read what the server sends after it (the TLS 1.3 tickets).
Handshake RunHandshake(SSL_CTX* serverContext, const ClientOffer& offer);

// A handshake run as a worker loop runs it: with the calling thread's replica of
// `serverContext` (ContextForThisThread), which it asks for twice.
struct ThreadHandshake {
  SSL_CTX* replica = nullptr;
  SSL_CTX* again = nullptr;
  Handshake handshake;
};
ThreadHandshake RunHandshakeOnThreadReplica(SSL_CTX* serverContext, const ClientOffer& offer);

// Runs `work` on a thread of its own and returns what it returned.
template <class Work>
auto OnThreadOfItsOwn(Work work) {
  return std::async(std::launch::async, std::move(work)).get();
}

}  // namespace appweb::tls::testing
