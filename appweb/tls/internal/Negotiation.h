#pragma once
// What a handshake may agree on: protocol versions, cipher suites and key exchange groups.

#include <openssl/ssl.h>

#include <string>
#include <string_view>

#include "appweb/model/internal/Ssl.h"

namespace appweb::tls {

// TLS 1.2 suites offered when no SSLCipherSuite is given: forward secret (ECDHE) and
// authenticated encryption only, so no CBC suite (LUCKY13) and no static RSA key exchange.
inline constexpr std::string_view kDefaultTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// TLS 1.3 suites when SSLCipherSuite names none: OpenSSL's three, in the order of the TLS 1.2
// list above. AES-128 first, as for TLS 1.2 (OpenSSL's own order puts AES-256 first): its key
// schedule runs on SHA-256, whose many HMACs per handshake cost much less than SHA-384's (many
// CPUs hash SHA-256 in hardware, none SHA-384), and its records seal faster. The key exchange
// (X25519, RSA 2048) gives no more than 128-bit strength either.
inline constexpr std::string_view kDefaultTls13Ciphers =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";

// Key exchange groups in the server's order of preference; X25519 is the fastest.
inline constexpr std::string_view kGroups = "X25519:P-256:P-384:X448:P-521";

// Limits the handshake to the SSLProtocol versions: the lowest and highest enabled bound the
// range, versions between them that are not enabled are switched off one by one. TLS 1.0 and
// 1.1 need OpenSSL's security level 0, at which SHA-1 signatures are still accepted.
bool ApplyProtocolRange(SSL_CTX* ctx, const MprSsl& settings, std::string& error);

// SSLCipherSuite, when given, as written: names starting with "TLS_" are TLS 1.3 suites, every
// other name or expression goes to the TLS 1.2 list; separators are blanks, ':' and ','.
// Without it, or for the version it names no suite of, the defaults above.
bool ApplyCiphers(SSL_CTX* ctx, const MprSsl& settings, std::string& error);

// The key exchange groups of kGroups, server preference first.
bool ApplyGroups(SSL_CTX* ctx, const MprSsl& settings, std::string& error);

}  // namespace appweb::tls
