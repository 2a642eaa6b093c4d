/*
 * Runs a client and a server against each other on the calling thread, joined by a BIO pair.
 * RunHandshake sets up both ends from the offer, then lets them take turns through Step until both
 * finish, one fails or the rounds run out. The returned Handshake owns both connections, so
 * callers can inspect them whatever the outcome.
 */
#include "tests/appweb/tls/MemoryHandshake.h"

#include "appweb/tls/internal/ContextFamily.h"

namespace appweb::tls::testing {
namespace {

// One step of one side: true when it finished, false when it waits for the other side; sets
// `failed` on a real error.
bool Step(SSL* ssl, bool& failed) {
  int rc = SSL_do_handshake(ssl);
  if (rc == 1) return true;
  int reason = SSL_get_error(ssl, rc);
  // Wanting to read or write only means that the peer has to move first, so it is no failure.
  failed = reason != SSL_ERROR_WANT_READ && reason != SSL_ERROR_WANT_WRITE;
  return false;
}

ClientContext MakeClientContext(const ClientOffer& offer) {
  ClientContext ctx(SSL_CTX_new(TLS_client_method()));
  // The client does not check the server's certificate, so a test certificate needs no trust
  // store.
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  if (offer.maxVersion != 0) SSL_CTX_set_max_proto_version(ctx.get(), offer.maxVersion);
  if (!offer.tls12Ciphers.empty()) SSL_CTX_set_cipher_list(ctx.get(), offer.tls12Ciphers.c_str());
  if (!offer.groups.empty()) SSL_CTX_set1_groups_list(ctx.get(), offer.groups.c_str());
  if (offer.noTicket) SSL_CTX_set_options(ctx.get(), SSL_OP_NO_TICKET);
  return ctx;
}

}  // namespace

std::string Handshake::Alpn() const {
  const unsigned char* name = nullptr;
  unsigned int length = 0;
  // With no protocol selected this yields null and length 0, which makes an empty string.
  SSL_get0_alpn_selected(server.get(), &name, &length);
  return std::string(reinterpret_cast<const char*>(name), length);
}

Handshake RunHandshake(SSL_CTX* serverContext, const ClientOffer& offer) {
  Handshake h;
  h.clientContext = MakeClientContext(offer);
  h.client.reset(SSL_new(h.clientContext.get()));
  h.server.reset(SSL_new(serverContext));
  if (!offer.alpn.empty()) {
    SSL_set_alpn_protos(h.client.get(), reinterpret_cast<const unsigned char*>(offer.alpn.data()),
                        static_cast<unsigned int>(offer.alpn.size()));
  }
  if (offer.resume != nullptr) SSL_set_session(h.client.get(), offer.resume);
  if (!offer.serverName.empty()) {
    SSL_set_tlsext_host_name(h.client.get(), offer.serverName.c_str());
  }
  BIO* clientEnd = nullptr;
  BIO* serverEnd = nullptr;
  // Size 0 picks OpenSSL's default buffer size for each direction.
  BIO_new_bio_pair(&clientEnd, 0, &serverEnd, 0);
  // Passing one BIO for both directions hands over a single reference; the connection frees its
  // end of the pair.
  SSL_set_bio(h.client.get(), clientEnd, clientEnd);
  SSL_set_bio(h.server.get(), serverEnd, serverEnd);
  SSL_set_connect_state(h.client.get());
  SSL_set_accept_state(h.server.get());
  bool clientDone = false;
  bool serverDone = false;
  bool failed = false;
  // The bound ends a handshake in which both sides keep waiting for each other; it is then
  // reported as not done.
  for (int round = 0; round < 16 && !failed && !(clientDone && serverDone); ++round) {
    if (!clientDone) clientDone = Step(h.client.get(), failed);
    // Skipped after a client failure, since Step assigns `failed` anew and could overwrite it.
    if (!serverDone && !failed) serverDone = Step(h.server.get(), failed);
  }
  h.done = clientDone && serverDone;
  if (h.done) {
    char byte = 0;
    SSL_read(h.client.get(), &byte, 1);  // takes in the tickets, then waits for data
  }
  return h;
}

ThreadHandshake RunHandshakeOnThreadReplica(SSL_CTX* serverContext, const ClientOffer& offer) {
  ThreadHandshake result;
  // The replica belongs to the calling thread, so the handshake below has to run on this thread
  // too.
  result.replica = ContextForThisThread(serverContext);
  result.again = ContextForThisThread(serverContext);
  result.handshake = RunHandshake(result.replica, offer);
  return result;
}

}  // namespace appweb::tls::testing
