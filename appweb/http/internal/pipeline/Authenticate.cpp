/*
 * Turns a request's Authorization header into a verdict that the authorization phase answers.
 * Authenticate picks out the scheme and hands the rest to Basic or Digest, which look the user up
 * in the policy's store and check the secret. Right credentials end in Verified, which applies the
 * Require rule, while wrong ones end in Failed, which counts against the client's address. The
 * failure throttle and the Digest nonces are shared, whereas the cache of verified Basic headers
 * belongs to one thread.
 */
#include "appweb/http/internal/pipeline/Authenticate.h"

#include <boost/beast/core/string.hpp>

#include "appweb/auth/internal/AuthHeader.h"
#include "appweb/auth/internal/BasicScheme.h"
#include "appweb/auth/internal/CredentialCache.h"
#include "appweb/auth/internal/DigestNonces.h"
#include "appweb/auth/internal/DigestScheme.h"
#include "appweb/auth/internal/FailureThrottle.h"
#include "appweb/auth/internal/PasswordHash.h"
#include "appweb/model/internal/Route.h"
#include "appweb/mpr.h"

namespace appweb::http {
namespace {

using Kind = AuthVerdict::Kind;
// Bounds how much of a client-chosen name goes into a log line.
constexpr size_t kLoggedNameLength = 64;

// One line per failed attempt, naming who tried from where, never what they sent as password.
// Throttled attempts are not verified and not logged, which bounds the lines an address makes.
AuthVerdict Failed(const Exchange& x, std::string_view user, std::string_view why) {
  // Each call adds one failure for the address, which Throttled consults on later attempts.
  // Malformed headers, a wrong realm and stale nonces return without coming here, so they do not
  // count.
  auth::FailureThrottle::Shared().Fail(x.remote);
  std::string name(user.substr(0, kLoggedNameLength));
  mprWarn("authentication failed for user \"%s\" from %.*s on route %s: %.*s", name.c_str(),
          static_cast<int>(x.remote.size()), x.remote.data(), x.route->data->origin.c_str(),
          static_cast<int>(why.size()), why.data());
  return {Kind::kChallenge};
}

// The verdict for a user whose credentials are right.
AuthVerdict Verified(Exchange& x, const auth::AuthPolicy& policy, std::string_view name,
                     const auth::UserRecord& user) {
  // The name is stored before the Require rule is asked, so a refused user is also named in the
  // access log.
  x.user.assign(name);
  return {policy.Admits(name, user) ? Kind::kAdmitted : Kind::kForbidden};
}

// The verdict to return while the address must wait, or nullopt when the wait is zero and checking
// may go on.
std::optional<AuthVerdict> Throttled(const Exchange& x) {
  std::chrono::seconds wait = auth::FailureThrottle::Shared().RetryAfter(x.remote);
  if (wait.count() == 0) return std::nullopt;
  return AuthVerdict{Kind::kThrottled, wait};
}

// Checks the cache first, then the throttle, then the password. A remembered header therefore gets
// through without a password hash and even while its address is throttled.
AuthVerdict Basic(Exchange& x, const auth::AuthPolicy& policy, const auth::UserStore& users,
                  std::string_view token) {
  auto& cache = auth::CredentialCache::ForThisThread();
  const auto now = auth::CredentialCache::Clock::now();
  // The key covers the realm as well as the whole header, so credentials verified for one realm
  // are not taken as verified for another.
  const auto key = auth::CredentialCache::KeyOf(policy.realm, x.request.authorization);
  // Only headers that verified are remembered, so guesses never take this path.
  if (std::string_view known = cache.Find(key, users.version(), now); !known.empty()) {
    // The user record is fetched anew, so Verified applies the Require rule to current data. If
    // the name is no longer in the store, control falls through to the full check.
    if (const auth::UserRecord* user = users.Find(known)) return Verified(x, policy, known, *user);
  }
  if (auto throttled = Throttled(x)) return *throttled;
  std::optional<auth::BasicCredentials> credentials = auth::DecodeBasic(token);
  if (!credentials) return {Kind::kMalformed};
  const auth::UserRecord* user = users.Find(credentials->user);
  if (!user) return Failed(x, credentials->user, "no such user");
  if (!auth::VerifyPassword(user->password, credentials->user, policy.realm, credentials->password))
    return Failed(x, credentials->user, "wrong password");
  // Reached only after the password matched; both failures above return first.
  cache.Remember(key, users.version(), credentials->user, now);
  return Verified(x, policy, credentials->user, *user);
}

// The stored password as the H(A1) that digest's algorithm needs, or empty.
std::string_view DigestSecretOf(const auth::UserRecord& user, auth::DigestAlgorithm algorithm) {
  // An unrecognised stored form gives nullopt, which equals neither digest form, so the result is
  // empty. The returned view points into `user` and must not outlive it.
  std::optional<auth::HashForm> form = auth::ClassifyHash(user.password);
  bool fits = algorithm == auth::DigestAlgorithm::kMd5 ? form == auth::HashForm::kMd5Digest
                                                       : form == auth::HashForm::kSha256Digest;
  return fits ? std::string_view(user.password) : std::string_view();
}

// Runs the cheap checks of form, uri and realm before the throttle, and the secret before the
// nonce count. The verdict on the nonce from Check is held back until the password is known to be
// right.
AuthVerdict Digest(Exchange& x, const auth::AuthPolicy& policy, const auth::UserStore& users,
                   std::string_view params) {
  std::optional<auth::DigestResponse> digest = auth::ParseDigest(params);
  if (!digest) return {Kind::kMalformed};
  // The uri parameter must name what was asked for, or a response could be moved to another
  // resource.
  if (digest->uri != x.request.target) return {Kind::kMalformed};
  // Credentials for another realm get a new challenge rather than a failure, since they may be
  // meant for another part of the site.
  if (digest->realm != policy.realm) return {Kind::kChallenge};
  if (auto throttled = Throttled(x)) return *throttled;
  auto& nonces = auth::DigestNonces::Shared();
  using Verdict = auth::DigestNonces::Verdict;
  Verdict nonce = nonces.Check(digest->nonce, policy.realm);
  if (nonce == Verdict::kForged) return Failed(x, digest->user, "not a nonce of this server");
  const auth::UserRecord* user = users.Find(digest->user);
  if (!user) return Failed(x, digest->user, "no such user");
  std::string_view secret = DigestSecretOf(*user, digest->algorithm);
  // A user whose stored hash is SHA-256 cannot answer an MD5 challenge, or the reverse, because
  // the stored value is itself the H(A1) of one algorithm.
  if (secret.empty()) return Failed(x, digest->user, "no password for this Digest algorithm");
  if (!auth::SameSecret(auth::ExpectedDigest(*digest, secret, x.request.method), digest->response))
    return Failed(x, digest->user, "wrong password");
  // Only a client that proved the password is told its nonce is stale; it can then retry with a
  // new nonce without asking the user again, and no failure is counted.
  if (nonce == Verdict::kStale) return {Kind::kStale};
  // The count is submitted only once the response has matched, so a wrong password does not reach
  // it. The nonce is judged again here, hence the stale and forged cases although Check passed.
  switch (nonces.Admit(digest->nonce, digest->count)) {
    case Verdict::kFresh:
      return Verified(x, policy, digest->user, *user);
    case Verdict::kStale:
      return {Kind::kStale};
    case Verdict::kReplayed:
      return Failed(x, digest->user, "nonce count used before (a replay)");
    case Verdict::kForged:
      break;
  }
  return Failed(x, digest->user, "not a nonce of this server");
}

}  // namespace

AuthVerdict Authenticate(Exchange& x, const auth::AuthPolicy& policy) {
  const Request& request = x.request;
  // With several Authorization fields there is no telling which one is meant, so none is tried.
  if (request.authorizationFields > 1) return {Kind::kMalformed};
  if (request.authorization.empty()) return {Kind::kChallenge};
  std::string_view scheme;
  std::string_view rest;
  if (!auth::SplitScheme(request.authorization, scheme, rest)) return {Kind::kMalformed};
  const auth::UserStore* users = policy.Users();
  bool basic = policy.scheme == auth::AuthScheme::kBasic;
  // Credentials of the scheme the route does not use are answered with its challenge.
  if (!boost::beast::iequals(scheme, basic ? "Basic" : "Digest")) return {Kind::kChallenge};
  // A missing store counts as a failed attempt and is logged with an empty name. This comes after
  // the scheme test, so a header of the other scheme just gets the challenge.
  if (!users) return Failed(x, "", "the route has no users");
  return basic ? Basic(x, policy, *users, rest) : Digest(x, policy, *users, rest);
}

}  // namespace appweb::http
