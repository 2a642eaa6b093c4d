#include "appweb/tls/internal/TlsContext.h"

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "appweb/tls/internal/Alpn.h"
#include "appweb/tls/internal/ClientVerification.h"
#include "appweb/tls/internal/ContextFamily.h"
#include "appweb/tls/internal/Credentials.h"
#include "appweb/tls/internal/Negotiation.h"
#include "appweb/tls/internal/OpenSslError.h"
#include "appweb/tls/internal/ServerNames.h"

namespace appweb::tls {
namespace {

bool ApplyServerOptions(SSL_CTX* ctx, const MprSsl&, std::string&) {
  SSL_CTX_set_options(
      ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  // One receive takes a record's header and body (and whatever follows) instead of two.
  SSL_CTX_set_read_ahead(ctx, 1);
  return true;
}

using Step = bool (*)(SSL_CTX*, const MprSsl&, std::string&);

// In this order, so that the first error a user sees is about the first thing to fix.
constexpr Step kSteps[] = {
    ApplyServerOptions, ApplyProtocolRange,      LoadCredentials, ApplyCiphers,
    ApplyGroups,        ApplyClientVerification, InstallAlpn,
};

SSL_CTX* MakeReplica(SSL_CTX* first, const ContextFamily& family, OSSL_LIB_CTX* library);

// What the contexts of one family share. Sessions of one family resume only there (its own
// session id context and ticket keys): on a port shared by several names, a session made under
// one name never resumes under another.
std::unique_ptr<ContextFamily> NewFamily(const MprSsl& settings, std::string& error) {
  auto family = std::make_unique<ContextFamily>();
  family->settings = settings;
  family->makeReplica = MakeReplica;
  if (RAND_bytes(family->sessionContext.data(), family->sessionContext.size()) != 1) {
    error = "session id context: " + OpenSslReason();
    return nullptr;
  }
  family->tickets = std::make_shared<TicketKeyRing>(kSessionLifetime);
  family->sessions = std::make_shared<SessionStore>(kSessionStoreCapacity);
  return family;
}

bool Configure(SSL_CTX* ctx, const ContextFamily& family, OSSL_LIB_CTX* library,
               std::string& error) {
  for (Step step : kSteps) {
    if (!step(ctx, family.settings, error)) return false;
  }
  if (SSL_CTX_set_session_id_context(ctx, family.sessionContext.data(),
                                     family.sessionContext.size()) != 1) {
    error = "session id context: " + OpenSslReason();
    return false;
  }
  return InstallSessionTickets(ctx, family.tickets, library, error) &&
         InstallSessionStore(ctx, family.sessions, error);
}

// True when both serve the same leaf certificate: the files may have changed since the first
// context was built.
bool SameCertificate(SSL_CTX* replica, SSL_CTX* first) {
  X509* mine = SSL_CTX_get0_certificate(replica);
  X509* theirs = SSL_CTX_get0_certificate(first);
  return mine != nullptr && theirs != nullptr && X509_cmp(mine, theirs) == 0;
}

// Gives `replica` the options, modes and security level of `first`, whatever the defaults of its
// library context are (the default one reads the system's OpenSSL configuration, a new one not).
void CopyOptions(SSL_CTX* replica, SSL_CTX* first) {
  SSL_CTX_clear_options(replica, SSL_CTX_get_options(replica) & ~SSL_CTX_get_options(first));
  SSL_CTX_set_options(replica, SSL_CTX_get_options(first));
  SSL_CTX_set_mode(replica, SSL_CTX_get_mode(first));
  SSL_CTX_set_security_level(replica, SSL_CTX_get_security_level(first));
}

// A context like `first` in `library`, or null when one cannot be made.
SSL_CTX* MakeReplica(SSL_CTX* first, const ContextFamily& family, OSSL_LIB_CTX* library) {
  std::unique_ptr<SSL_CTX, ContextFamily::ContextFree> replica(
      SSL_CTX_new_ex(library, nullptr, TLS_server_method()));
  std::string error;
  const bool ready = replica && Configure(replica.get(), family, library, error) &&
                     ShareServerNames(first, replica.get(), error) &&
                     SameCertificate(replica.get(), first);
  ERR_clear_error();
  if (!ready) return nullptr;
  CopyOptions(replica.get(), first);
  return replica.release();
}

}  // namespace

std::shared_ptr<boost::asio::ssl::context> BuildTlsContext(const MprSsl& settings,
                                                           std::string& error) {
  ERR_clear_error();
  auto context = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
  SSL_CTX* ctx = context->native_handle();
  auto family = NewFamily(settings, error);
  if (!family || !Configure(ctx, *family, nullptr, error)) return nullptr;
  if (!AttachFamily(ctx, std::move(family))) {
    error = "context family: " + OpenSslReason();
    return nullptr;
  }
  ERR_clear_error();
  return context;
}

}  // namespace appweb::tls
