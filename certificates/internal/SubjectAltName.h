// The subjectAltName of the default certificate. Browsers match a URL's host against these
// names alone (the common name does not count), so the certificate carries the machine's name
// and the loopback names a local client uses.
#pragma once

#include <string_view>

#include "certificates/internal/OpenSslObjects.h"

namespace vx::certificates::internal {

// The names, each once and in this order: the common name (as an IP address when it is one, as
// a DNS name when it is a valid host name, left out otherwise, for instance when empty), DNS
// "localhost", IP 127.0.0.1 and IP ::1. Null only when OpenSSL cannot allocate.
GeneralNamesPtr DefaultSubjectAltNames(std::string_view commonName);

}  // namespace vx::certificates::internal
