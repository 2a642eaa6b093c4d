/*
 * Turns the text of a Digest response into checked fields, computes the hash a correct client
 * would have sent, and builds the challenges that ask for one. The fields that ParseDigest fills
 * are what ExpectedDigest hashes together with the stored H(A1); comparing the result with the
 * response field, and judging the nonce, the count and the realm, is left to the caller. No state
 * is kept between calls.
 */
#include "appweb/auth/internal/DigestScheme.h"

#include <charconv>
#include <cstdio>

#include "appweb/auth/internal/AuthHeader.h"

namespace appweb::auth {
namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Setting bit 0x20 folds ASCII letters to lower case: 'M' (0x4d) becomes 'm' (0x6d).
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  }
  return true;
}

std::optional<DigestAlgorithm> AlgorithmNamed(const std::string* name) {
  // An absent algorithm means MD5, the default of the scheme. "MD5-sess" matches neither name, so
  // it ends in nullopt.
  if (!name || EqualsNoCase(*name, "MD5")) return DigestAlgorithm::kMd5;
  if (EqualsNoCase(*name, "SHA-256")) return DigestAlgorithm::kSha256;
  return std::nullopt;
}

// The nc parameter: exactly eight hex digits.
std::optional<uint32_t> ParseCount(const std::string* text) {
  if (!text || text->size() != 8) return std::nullopt;
  uint32_t count = 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), count, 16);
  // from_chars stops at the first character that is no hex digit, so "0000001g" is caught by end.
  // Zero is refused because a client counts its uses of a nonce from 1.
  if (error != std::errc() || end != text->data() + text->size() || count == 0) return std::nullopt;
  return count;
}

}  // namespace

std::optional<DigestResponse> ParseDigest(std::string_view text) {
  std::optional<AuthParams> params = ParseAuthParams(text);
  if (!params) return std::nullopt;
  const std::string* qop = FindParam(*params, "qop");
  const std::string* userhash = FindParam(*params, "userhash");
  // With userhash=true the user name would be a hash, which could not be looked up by name.
  if (!qop || *qop != "auth" || (userhash && !EqualsNoCase(*userhash, "false")))
    return std::nullopt;
  std::optional<DigestAlgorithm> algorithm = AlgorithmNamed(FindParam(*params, "algorithm"));
  std::optional<uint32_t> count = ParseCount(FindParam(*params, "nc"));
  if (!algorithm || !count) return std::nullopt;
  DigestResponse digest;
  digest.algorithm = *algorithm;
  digest.count = *count;
  struct Required {
    std::string_view name;
    std::string DigestResponse::*field;
  };
  static constexpr Required kRequired[] = {
      {"username", &DigestResponse::user},     {"realm", &DigestResponse::realm},
      {"nonce", &DigestResponse::nonce},       {"uri", &DigestResponse::uri},
      {"response", &DigestResponse::response}, {"cnonce", &DigestResponse::cnonce},
  };
  for (const Required& required : kRequired) {
    const std::string* value = FindParam(*params, required.name);
    // An empty value is refused just like a missing one.
    if (!value || value->empty()) return std::nullopt;
    digest.*(required.field) = *value;
  }
  // HexDigest writes lower case, so upper-case digits from a client must be folded before the two
  // are compared byte by byte.
  for (char& c : digest.response) c = static_cast<char>(c >= 'A' && c <= 'F' ? c | 0x20 : c);
  return digest;
}

std::string ExpectedDigest(const DigestResponse& digest, std::string_view secret,
                           std::string_view method) {
  char count[9];
  // The count is hashed as eight lower-case digits: 26 gives "0000001a". The ninth byte holds the
  // terminating null.
  std::snprintf(count, sizeof count, "%08x", digest.count);
  std::string a2;
  a2.append(method).append(1, ':').append(digest.uri);
  std::string text(secret);
  text.append(1, ':').append(digest.nonce).append(1, ':').append(count);
  text.append(1, ':').append(digest.cnonce).append(":auth:");
  // A2 is hashed with the same algorithm as the whole, and secret must have been made with it too.
  text.append(HexDigest(digest.algorithm, a2));
  return HexDigest(digest.algorithm, text);
}

std::vector<std::string> DigestChallenges(std::string_view realm, std::string_view nonce,
                                          bool stale, bool sha256, bool md5) {
  std::vector<std::string> challenges;
  const std::pair<std::string_view, bool> offers[] = {{"SHA-256", sha256}, {"MD5", md5}};
  for (const auto& [algorithm, offered] : offers) {
    if (!offered) continue;
    std::string value = "Digest realm=" + Quote(realm) + ", qop=\"auth\", algorithm=";
    value.append(algorithm).append(", nonce=").append(Quote(nonce));
    // Tells the client that only the nonce was too old, so it can retry without asking for the
    // password again.
    if (stale) value += ", stale=true";
    challenges.push_back(std::move(value));
  }
  return challenges;
}

}  // namespace appweb::auth
