#pragma once
// Checks the credentials of a request against its route's authentication settings (Basic or
// Digest, the config or file store, the Require rule), slowing down addresses that keep
// failing. Part of the authorization phase.

#include <chrono>

#include "appweb/auth/internal/AuthPolicy.h"
#include "appweb/http/internal/exchange/Exchange.h"

namespace appweb::http {

struct AuthVerdict {
  enum class Kind {
    kAdmitted,   // a known user the Require rule admits (x.user names them)
    kChallenge,  // no credentials, or wrong ones: 401 with a challenge
    kStale,      // right Digest credentials on an expired nonce: 401 with stale=true
    kForbidden,  // a known user the Require rule refuses (x.user names them)
    kThrottled,  // too many failures from this address: 429
    kMalformed,  // credentials that cannot be read: 400
  };
  Kind kind;
  std::chrono::seconds retryAfter{0};  // kThrottled
};

// REQUIRES: policy.Authenticates(); x.route is set.
AuthVerdict Authenticate(Exchange& x, const auth::AuthPolicy& policy);

}  // namespace appweb::http
