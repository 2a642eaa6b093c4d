#pragma once
// The TLS contexts a configuration serves with, built while it is read so that a bad
// certificate, key or cipher list fails the file at its line rather than the start: one per
// secure endpoint, and one per virtual host that has TLS settings of its own on a secure
// endpoint (picked by the client's server name).

#include <vector>

#include "appweb/appweb.h"
#include "appweb/config/internal/Bindings.h"

namespace appweb {

// Builds the contexts of the parse's secure endpoints and of the hosts `plan` and the parse
// bind to them. 0, or the negative code of the first failure, reported at the ListenSecure or
// <VirtualHost> line at fault.
// REQUIRES: runs on the main thread.
int BuildSecureContexts(MaState* state, const std::vector<PlannedHost>& plan);

}  // namespace appweb
