#pragma once
// The OpenSSL server context of a secure endpoint or host, built once from its settings, and
// the replicas of it that the worker threads handshake with (see ContextFamily).

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <string>

#include "appweb/model/internal/Ssl.h"

namespace appweb::tls {

// Builds a server context from the SSL* settings of a host: protocols, certificate, chain and
// key, ciphers and key exchange groups, client verification, ALPN ("http/1.1") and session
// tickets with rotating keys. On failure returns null and sets `error` to one line that names
// the setting or file at fault and OpenSSL's reason.
std::shared_ptr<boost::asio::ssl::context> BuildTlsContext(const MprSsl& settings,
                                                           std::string& error);

}  // namespace appweb::tls
