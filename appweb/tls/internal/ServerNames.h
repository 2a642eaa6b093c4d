#pragma once
// One secure port, a certificate per name: the endpoint's context hands each handshake over to
// the context of the host the client names (the TLS server_name extension), before anything
// else of the handshake is decided. Certificate, key, protocol versions, ciphers, client
// verification and session resumption then all come from that host's context; since every
// context has its own session id context and ticket keys, a session made under one name never
// resumes under another.

#include <openssl/ssl.h>

#include <functional>
#include <string>
#include <string_view>

namespace appweb::tls {

// The context for a server name (lower or mixed case, no trailing dot); null keeps the
// endpoint's own. Called on the worker threads that handshake, concurrently.
using ContextForName = std::function<SSL_CTX*(std::string_view name)>;

// Makes `ctx` pass each handshake whose client names a server to the context `select` gives
// for that name. A client that names none (or one `select` does not know) stays on `ctx`.
bool InstallServerNames(SSL_CTX* ctx, ContextForName select, std::string& error);

// Gives `replica` (a replica of `first`, see ContextFamily) the server name hand-over that
// InstallServerNames gave `first`, if it did; the replica hands each handshake to the chosen
// host's replica for the same thread.
bool ShareServerNames(SSL_CTX* first, SSL_CTX* replica, std::string& error);

// The host name in the body of a server_name extension, or empty when it holds none or is
// malformed.
std::string_view ParseServerName(const unsigned char* data, size_t length);

// Moves `ssl` to `ctx`: the certificate and key, and the settings a connection copies from its
// context when it is made (verification, protocol range, options, ciphers).
void AdoptContext(SSL* ssl, SSL_CTX* ctx);

}  // namespace appweb::tls
