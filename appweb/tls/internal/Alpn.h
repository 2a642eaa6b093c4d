#pragma once
// Application protocol negotiation (ALPN): "h2" when the host speaks HTTP/2, then "http/1.1".

#include <openssl/ssl.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "appweb/model/internal/Ssl.h"

namespace appweb::tls {

inline constexpr std::string_view kHttp11 = "http/1.1";
inline constexpr std::string_view kHttp2 = "h2";

// The position of `protocol` in a client's ALPN list (wire format: each name preceded by its
// length byte), or nothing when the client does not offer it or the list is malformed.
std::optional<size_t> FindProtocol(std::span<const unsigned char> offered,
                                   std::string_view protocol);

// Installs the server's ALPN selection: the server's preference ("h2" when settings.http2,
// then "http/1.1") decides, whatever the client's order. A client that offers neither, or
// sends no ALPN, is served HTTP/1.1 without ALPN rather than refused.
bool InstallAlpn(SSL_CTX* ctx, const MprSsl& settings, std::string& error);

// True when `ssl` negotiated "h2".
bool NegotiatedHttp2(const SSL* ssl);

// True when the negotiated TLS version and cipher suite may carry HTTP/2 (RFC 9113 §9.2):
// TLS 1.3, or TLS 1.2 with an ephemeral key exchange and an AEAD cipher.
bool AdequateForHttp2(const SSL* ssl);

}  // namespace appweb::tls
