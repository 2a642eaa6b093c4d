#pragma once

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <string>

#include "appweb/model/internal/Ssl.h"

namespace appweb::tls {

// Builds a server context from the SSL* settings of a host: certificate and chain, key (PKCS #1
// or PKCS #8 PEM, unencrypted; the certificate file when no key file is set), CA file and path,
// client verification, protocols and ciphers. On failure returns null and sets `error` to one
// line that names the setting or file at fault and OpenSSL's reason.
std::shared_ptr<boost::asio::ssl::context> BuildTlsContext(const MprSsl& settings,
                                                           std::string& error);

}  // namespace appweb::tls
