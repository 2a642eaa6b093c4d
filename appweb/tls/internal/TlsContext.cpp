#include "appweb/tls/internal/TlsContext.h"

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include "appweb/tls/internal/Alpn.h"
#include "appweb/tls/internal/ClientVerification.h"
#include "appweb/tls/internal/Credentials.h"
#include "appweb/tls/internal/Negotiation.h"
#include "appweb/tls/internal/OpenSslError.h"
#include "appweb/tls/internal/SessionTickets.h"

namespace appweb::tls {
namespace {

bool ApplyServerOptions(SSL_CTX* ctx, const MprSsl&, std::string& error) {
  SSL_CTX_set_options(
      ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  // One receive takes a record's header and body (and whatever follows) instead of two.
  SSL_CTX_set_read_ahead(ctx, 1);
  // Sessions of one context resume only there: on a port shared by several names, a session
  // made under one name never resumes under another.
  unsigned char sessionContext[SSL_MAX_SID_CTX_LENGTH];
  if (RAND_bytes(sessionContext, sizeof sessionContext) != 1 ||
      SSL_CTX_set_session_id_context(ctx, sessionContext, sizeof sessionContext) != 1) {
    error = "session id context: " + OpenSslReason();
    return false;
  }
  return true;
}

using Step = bool (*)(SSL_CTX*, const MprSsl&, std::string&);

// In this order, so that the first error a user sees is about the first thing to fix.
constexpr Step kSteps[] = {
    ApplyServerOptions, ApplyProtocolRange,      LoadCredentials, ApplyCiphers,
    ApplyGroups,        ApplyClientVerification, InstallAlpn,     InstallSessionTickets,
};

}  // namespace

std::shared_ptr<boost::asio::ssl::context> BuildTlsContext(const MprSsl& settings,
                                                           std::string& error) {
  ERR_clear_error();
  auto context = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
  for (Step step : kSteps) {
    if (!step(context->native_handle(), settings, error)) return nullptr;
  }
  ERR_clear_error();
  return context;
}

}  // namespace appweb::tls
