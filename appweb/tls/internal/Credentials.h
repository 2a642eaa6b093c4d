#pragma once
// The server's own certificate, chain and private key.

#include <openssl/ssl.h>

#include <string>

#include "appweb/model/internal/Ssl.h"

namespace appweb::tls {

// Loads SSLCertificateFile (the leaf, then any chain certificates) and SSLCertificateKeyFile
// (PKCS #1 or PKCS #8 PEM, unencrypted; the certificate file itself when no key file is set)
// into `ctx` and checks that the key belongs to the certificate. A key with a pass phrase fails
// rather than prompting on the server's terminal. On failure sets `error` to one line naming
// the directive, the file and the reason.
bool LoadCredentials(SSL_CTX* ctx, const MprSsl& settings, std::string& error);

}  // namespace appweb::tls
