#pragma once
// An OpenSSL BIO over a non-blocking stream socket that sends with MSG_NOSIGNAL, so a peer
// that went away makes a write fail with EPIPE instead of raising SIGPIPE in the host process
// (the stock socket BIO uses write(2)).

#include <openssl/bio.h>

namespace appweb::tls {

// A new BIO on `fd` that leaves the descriptor open when freed; null when OpenSSL is out of
// memory. A read or write that would block sets the BIO's retry flags, which SSL_get_error
// reports as SSL_ERROR_WANT_READ / SSL_ERROR_WANT_WRITE.
BIO* NewSocketBio(int fd);

// While `more` holds, the BIO sends with MSG_MORE: the records that follow share packets with
// the one being sent, and only the last send of a long write pushes them out.
void SetMoreFollows(BIO* bio, bool more);

}  // namespace appweb::tls
