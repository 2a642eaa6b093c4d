/*
 * Decides whether a request may go on to the handler, and writes the answer itself when it may
 * not. Authorize tests the address rules, then the need for a secure connection, then the
 * credentials, and stops at the first that refuses. AnswerVerdict maps the outcome of Authenticate
 * to a status and, where needed, a challenge. kContinue leaves the response to later phases, while
 * kAnswered means it is complete.
 */
#include "appweb/http/internal/pipeline/Authorize.h"

#include <string>

#include "appweb/auth/internal/BasicScheme.h"
#include "appweb/auth/internal/DigestNonces.h"
#include "appweb/auth/internal/DigestScheme.h"
#include "appweb/http/internal/exchange/StatusCodes.h"
#include "appweb/http/internal/handlers/Handlers.h"
#include "appweb/http/internal/pipeline/Authenticate.h"
#include "appweb/http/internal/pipeline/SecureRedirect.h"
#include "appweb/model/internal/Route.h"
#include "appweb/mpr.h"

namespace appweb::http {
namespace {

Next Answer(Exchange& x, int status) {
  AnswerError(x, status);
  return Next::kAnswered;
}

// Writes the 401 page and adds one WWW-Authenticate field for Basic, or one per offered algorithm
// for Digest. `stale` matters only for Digest.
Next Challenge(Exchange& x, const auth::AuthPolicy& policy, bool stale) {
  AnswerError(x, kUnauthorized);
  Response& response = x.response;
  if (policy.scheme == auth::AuthScheme::kBasic) {
    response.Add("WWW-Authenticate", response.Keep(auth::BasicChallenge(policy.realm)));
    return Next::kAnswered;
  }
  // One new nonce per answer, shared by the challenges for both algorithms.
  std::string nonce = auth::DigestNonces::Shared().Issue(policy.realm);
  // A client answers the first algorithm it supports, so only those some user can answer are
  // offered (both when the store has no digest password at all: nobody can get in anyway).
  const auth::UserStore* users = policy.Users();
  // With three SHA-256 users and no MD5 user, only the SHA-256 challenge is sent.
  bool sha256 = users && users->Sha256Users() > 0;
  bool md5 = users && users->Md5Users() > 0;
  if (!sha256 && !md5) sha256 = md5 = true;
  for (const std::string& challenge :
       auth::DigestChallenges(policy.realm, nonce, stale, sha256, md5))
    response.Add("WWW-Authenticate", response.Keep(challenge));
  return Next::kAnswered;
}

Next AnswerVerdict(Exchange& x, const auth::AuthPolicy& policy, const AuthVerdict& verdict) {
  switch (verdict.kind) {
    case AuthVerdict::Kind::kAdmitted:
      return Next::kContinue;
    case AuthVerdict::Kind::kChallenge:
      return Challenge(x, policy, false);
    case AuthVerdict::Kind::kStale:
      return Challenge(x, policy, true);
    case AuthVerdict::Kind::kForbidden:
      return Answer(x, kForbidden);
    case AuthVerdict::Kind::kThrottled:
      AnswerError(x, kTooManyRequests);
      // The wait is sent as a whole number of seconds, and Keep holds the temporary string for the
      // response.
      x.response.Add("Retry-After", x.response.Keep(std::to_string(verdict.retryAfter.count())));
      return Next::kAnswered;
    case AuthVerdict::Kind::kMalformed:
      return Answer(x, kBadRequest);
  }
  // Reached only by a kind outside the enum; it ends in an error, not in admission.
  return Answer(x, kInternalError);
}

}  // namespace

Next Authorize(Exchange& x) {
  const auth::AuthPolicy& policy = x.route->data->auth;
  // Comes first, so a refused address is neither redirected nor asked for a password.
  if (!policy.access.Permits(x.remote)) {
    mprLog(2, "access refused to %.*s on route %s by its address rules",
           static_cast<int>(x.remote.size()), x.remote.data(), x.route->data->origin.c_str());
    return Answer(x, kForbidden);
  }
  // Must precede authentication: otherwise a plain connection would be challenged and the client
  // would send its credentials unencrypted.
  if (policy.requireSecure && !x.endpoint->ssl) return SecureRedirect(x);
  if (!policy.Authenticates()) return Next::kContinue;
  return AnswerVerdict(x, policy, Authenticate(x, policy));
}

}  // namespace appweb::http
