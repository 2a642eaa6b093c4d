#pragma once
// Error texts for the context-building steps: OpenSSL's reasons and the system's reasons for
// files that cannot be read.

#include <string>

namespace appweb::tls {

// Every reason in the thread's OpenSSL error queue, earliest first and without repeats ("bad
// base64 decode: PEM lib"); empties the queue.
std::string OpenSslReason();

// Whether `path` can be opened for reading. When not, sets `error` to `what "path": cannot
// open: <system reason>`, which says more than OpenSSL's generic "system lib".
bool CheckReadable(const std::string& what, const std::string& path, std::string& error);

}  // namespace appweb::tls
