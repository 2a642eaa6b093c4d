/*
 * Turns an Accept-Encoding field into one weight per known coding, then picks the heaviest coding
 * that is on offer. The field is split at commas and each element at semicolons; weights are whole
 * thousandths, so they compare exactly. A coding the field does not name takes the weight of "*",
 * or failing that a default. An element with a malformed weight is skipped, leaving its coding as
 * if unlisted.
 */
#include "appweb/http/internal/handlers/ContentCoding.h"

#include <boost/beast/core/string.hpp>

#include "qsa/Text.h"

namespace appweb::http {
namespace {

constexpr int kFullWeight = 1000;  // q=1, in thousandths
// Negative, to keep "not mentioned" apart from an explicit q=0, which is a refusal.
constexpr int kUnlisted = -1;
// Identity is acceptable unless excluded, but a client that lists codings without it would
// rather have one of them: unlisted, it ranks below every coding given a weight.
constexpr int kImplicitIdentity = 1;

using vx::qsa::text::TrimBlanks;

// A qvalue ("0", "0.5", "1.000") in thousandths; -1 when malformed.
int ParseWeight(std::string_view text) {
  if (text.empty() || (text[0] != '0' && text[0] != '1')) return -1;
  int whole = text[0] - '0';
  text.remove_prefix(1);
  if (text.empty()) return whole * kFullWeight;
  // A dot and at most three digits may follow, so the scale below stays at 1 or more for each
  // digit. "0.25" gives 200 + 50 = 250; "1.001" gives 1001, which the range check at the end
  // rejects.
  if (text[0] != '.' || text.size() > 4) return -1;
  int thousandths = 0;
  int scale = 100;
  for (char c : text.substr(1)) {
    if (c < '0' || c > '9') return -1;
    thousandths += (c - '0') * scale;
    scale /= 10;
  }
  int weight = whole * kFullWeight + thousandths;
  return weight > kFullWeight ? -1 : weight;
}

// The weight of one "coding;q=x;..." element (1 without q); -1 when its q is malformed.
int ElementWeight(std::string_view parameters) {
  int weight = kFullWeight;
  while (!parameters.empty()) {
    // `parameters` starts with its semicolon, so the search begins at 1 to find the next one. For
    // ";q=0.5;x=1" the first round reads "q=0.5" and leaves ";x=1". If q is repeated, the last one
    // counts.
    size_t semicolon = parameters.find(';', 1);
    std::string_view parameter = TrimBlanks(parameters.substr(1, semicolon - 1));
    if (parameter.size() >= 2 && (parameter[0] == 'q' || parameter[0] == 'Q') &&
        parameter[1] == '=') {
      weight = ParseWeight(TrimBlanks(parameter.substr(2)));
    }
    parameters =
        semicolon == std::string_view::npos ? std::string_view() : parameters.substr(semicolon);
  }
  return weight;
}

struct Weights {
  int gzip = kUnlisted;
  int brotli = kUnlisted;
  int identity = kUnlisted;
  int any = kUnlisted;

  void Note(std::string_view coding, int weight) {
    int* slot = nullptr;
    if (boost::beast::iequals(coding, "gzip") || boost::beast::iequals(coding, "x-gzip")) {
      slot = &gzip;
    } else if (boost::beast::iequals(coding, "br")) {
      slot = &brotli;
    } else if (boost::beast::iequals(coding, "identity")) {
      slot = &identity;
    } else if (coding == "*") {
      slot = &any;
    }
    // For a coding named twice the higher weight stays, whatever the order: "gzip;q=0.2,
    // x-gzip;q=0.7" leaves 700.
    if (slot != nullptr && weight > *slot) *slot = weight;
  }

  int Of(int listed, int unlisted) const {
    if (listed != kUnlisted) return listed;
    return any != kUnlisted ? any : unlisted;
  }
};

Weights ParseAcceptEncoding(std::string_view field) {
  Weights weights;
  while (!field.empty()) {
    size_t comma = field.find(',');
    std::string_view element = TrimBlanks(field.substr(0, comma));
    size_t semicolon = element.find(';');
    std::string_view coding = TrimBlanks(element.substr(0, semicolon));
    int weight = semicolon == std::string_view::npos ? kFullWeight
                                                     : ElementWeight(element.substr(semicolon));
    if (!coding.empty() && weight >= 0) weights.Note(coding, weight);
    field = comma == std::string_view::npos ? std::string_view() : field.substr(comma + 1);
  }
  return weights;
}

}  // namespace

Coding ChooseCoding(std::string_view acceptEncoding, CodingOffer offer) {
  if (TrimBlanks(acceptEncoding).empty() || (!offer.gzip && !offer.brotli))
    return Coding::kIdentity;
  Weights weights = ParseAcceptEncoding(acceptEncoding);
  // In order of preference at equal weight: the first strictly heavier one wins.
  struct Candidate {
    Coding coding;
    int weight;
  };
  // Codings not on offer get 0 and so cannot win. For "gzip;q=0.5, br;q=0.5" with both on offer
  // the weights are 500, 500 and 1, and br wins by coming first. "gzip;q=0.001" ties with unlisted
  // identity at 1 and still wins, because gzip stands before it.
  const Candidate candidates[] = {
      {Coding::kBrotli, offer.brotli ? weights.Of(weights.brotli, 0) : 0},
      {Coding::kGzip, offer.gzip ? weights.Of(weights.gzip, 0) : 0},
      {Coding::kIdentity, weights.Of(weights.identity, kImplicitIdentity)},
  };
  // Starting from identity at 0 makes it the result when every candidate weighs 0, as with
  // "*;q=0".
  Candidate best{Coding::kIdentity, 0};
  for (const Candidate& candidate : candidates) {
    if (candidate.weight > best.weight) best = candidate;
  }
  return best.coding;
}

std::string_view CodingName(Coding coding) {
  switch (coding) {
    case Coding::kGzip:
      return "gzip";
    case Coding::kBrotli:
      return "br";
    case Coding::kIdentity:
      break;
  }
  return {};
}

}  // namespace appweb::http
