#pragma once
// An OpenSSL BIO over a non-blocking stream socket that sends with MSG_NOSIGNAL, so a peer
// that went away makes a write fail with EPIPE instead of raising SIGPIPE in the host process
// (the stock socket BIO uses write(2)). Its receives tell the socket whether they drained it
// (see ReactorSocket).

#include <openssl/bio.h>

#include "appweb/runtime/internal/ReactorSocket.h"

namespace appweb::tls {

// A new BIO on `socket`, which must outlive it and stay where it is, and which it leaves open
// when freed; null when OpenSSL is out of memory. A read or write that would block sets the BIO's
// retry flags, which SSL_get_error reports as SSL_ERROR_WANT_READ / SSL_ERROR_WANT_WRITE.
BIO* NewSocketBio(ReactorSocket& socket);

}  // namespace appweb::tls
