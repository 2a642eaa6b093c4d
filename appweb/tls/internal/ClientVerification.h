#pragma once
// Client certificates: the trusted CAs and how strictly a client must prove itself.

#include <openssl/ssl.h>

#include <string>

#include "appweb/model/internal/Ssl.h"

namespace appweb::tls {

// Loads SSLCACertificateFile and SSLCACertificatePath as the trust anchors for client
// certificates (the file's subjects are also the CA names sent to clients) and applies
// SSLVerifyClient and SSLVerifyDepth. Asking for client verification without any CA is an
// error, as is a CA file that cannot be read or a CA path that is not a directory.
bool ApplyClientVerification(SSL_CTX* ctx, const MprSsl& settings, std::string& error);

// The OpenSSL verify mode for an SSLVerifyClient setting.
int VerifyMode(MprSslVerify verify);

}  // namespace appweb::tls
