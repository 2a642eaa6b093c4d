#pragma once
// Error texts for the context-building steps: OpenSSL's reasons and the system's reasons for
// files that cannot be read.

#include <openssl/err.h>

#include <string>

namespace appweb::tls {

// Empties the thread's OpenSSL error queue, which SSL_get_error reads after a call and which
// must be empty before it. Clearing wipes every slot of the queue even when it holds nothing, a
// cost on every TLS read and write: an empty queue is only looked at.
inline void ClearOpenSslErrors() {
  if (ERR_peek_error() != 0) ERR_clear_error();
}

// Every reason in the thread's OpenSSL error queue, earliest first and without repeats ("bad
// base64 decode: PEM lib"); empties the queue.
std::string OpenSslReason();

// Whether `path` can be opened for reading. When not, sets `error` to `what "path": cannot
// open: <system reason>`, which says more than OpenSSL's generic "system lib".
bool CheckReadable(const std::string& what, const std::string& path, std::string& error);

}  // namespace appweb::tls
