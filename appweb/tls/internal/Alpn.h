#pragma once
// Application protocol negotiation (ALPN): the server speaks HTTP/1.1 only.

#include <openssl/ssl.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "appweb/model/internal/Ssl.h"

namespace appweb::tls {

inline constexpr std::string_view kHttp11 = "http/1.1";

// The position of "http/1.1" in a client's ALPN list (wire format: each name preceded by its
// length byte), or nothing when the client does not offer it or the list is malformed. The
// handshake then goes on without ALPN rather than failing, as for a client that offers h2 only.
std::optional<size_t> FindHttp11(std::span<const unsigned char> offered);

// Installs the server's ALPN selection. Clients that send no ALPN are served as before.
bool InstallAlpn(SSL_CTX* ctx, const MprSsl& settings, std::string& error);

}  // namespace appweb::tls
