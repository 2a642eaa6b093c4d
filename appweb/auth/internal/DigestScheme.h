#pragma once
// The Digest scheme (RFC 7616) with qop=auth and the MD5 and SHA-256 algorithms: the
// challenges, the parameters of a response, and the response the server expects. Pure
// functions, any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appweb/auth/internal/PasswordHash.h"

namespace appweb::auth {

struct DigestResponse {
  std::string user;
  std::string realm;
  std::string nonce;
  std::string uri;
  std::string response;  // lower-case hex
  std::string cnonce;
  uint32_t count = 0;  // nc
  DigestAlgorithm algorithm = DigestAlgorithm::kMd5;
};

// The parameters of Digest credentials, or nullopt when one that qop=auth needs is missing or
// malformed, or when they ask for what the server does not offer (another qop, another
// algorithm, a session variant, a hashed user name).
std::optional<DigestResponse> ParseDigest(std::string_view params);

// The response a client that knows the password sends: KD(H(A1), nonce:nc:cnonce:auth:H(A2)),
// with secret = H(A1) as stored (hex) and A2 = method:uri.
std::string ExpectedDigest(const DigestResponse& digest, std::string_view secret,
                           std::string_view method);

// The WWW-Authenticate values for realm and nonce, one per algorithm offered, preferred
// (SHA-256) first.
std::vector<std::string> DigestChallenges(std::string_view realm, std::string_view nonce,
                                          bool stale, bool sha256 = true, bool md5 = true);

}  // namespace appweb::auth
