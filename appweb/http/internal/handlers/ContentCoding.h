#pragma once
// Proactive negotiation of a content coding from a request's Accept-Encoding field.

#include <string_view>

namespace appweb::http {

enum class Coding { kIdentity, kGzip, kBrotli };

// The codings an answer could be sent in besides identity.
struct CodingOffer {
  bool gzip = false;
  bool brotli = false;
};

// The coding to send for `acceptEncoding` (empty when the request has none: identity). Each
// listed coding's q-value counts; "*" stands for every coding not listed; identity is
// acceptable unless "identity;q=0" (or "*;q=0" without identity) excludes it, and when not
// listed it ranks below every listed coding. Of the
// acceptable ones the highest q wins, br before gzip before identity at equal q. When nothing
// on offer is acceptable, identity: a refused coding is never sent, and an answer is better
// than a 406 that most clients could not act on.
Coding ChooseCoding(std::string_view acceptEncoding, CodingOffer offer);

// The field value that names a coding ("gzip", "br"; empty for identity).
std::string_view CodingName(Coding coding);

}  // namespace appweb::http
