/*
 * Decides whether a conditional or range request gets the file, a not-modified or failed answer,
 * or a partial one, by comparing request headers with a file's tag and modification time.
 * FormatEtag builds the tag, which the caller then passes to the two evaluators. They keep no
 * state, and a date that does not parse imposes no condition in EvaluatePreconditions but makes
 * IfRangeHolds false.
 */
#include "appweb/http/internal/handlers/Preconditions.h"

#include <algorithm>
#include <charconv>

#include "appweb/http/internal/exchange/HttpDate.h"
#include "qsa/Text.h"

namespace appweb::http {
namespace {

using vx::qsa::text::TrimBlanks;

// Strips a leading W/ and reports it through `weak`; the quotes stay, so the result compares
// directly with FormatEtag's output.
std::string_view Opaque(std::string_view tag, bool& weak) {
  weak = tag.size() >= 2 && tag[0] == 'W' && tag[1] == '/';
  if (weak) tag.remove_prefix(2);
  return tag;
}

// Whether the comma-separated list of entity tags names `etag` ("*" names any entity).
bool ListMatches(std::string_view list, std::string_view etag, bool allowWeak) {
  list = TrimBlanks(list);
  if (list == "*") return true;
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t comma = list.find(',', pos);
    size_t end = comma == std::string_view::npos ? list.size() : comma;
    bool weak = false;
    std::string_view tag = Opaque(TrimBlanks(list.substr(pos, end - pos)), weak);
    if ((allowWeak || !weak) && tag == etag) return true;
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return false;
}

}  // namespace

size_t FormatEtag(char* out, std::time_t mtime, uint64_t size, std::string_view suffix) {
  char* p = out;
  // The longest result is 1 + 16 + 1 + 16 + 8 + 1 = 43 bytes, so a buffer of kMaxEtagLength (48)
  // holds it. No terminator is written. For mtime 255 and size 16 the tag is "ff-10" with its
  // quotes.
  char* end = out + kMaxEtagLength;
  *p++ = '"';
  p = std::to_chars(p, end, static_cast<uint64_t>(mtime), 16).ptr;
  *p++ = '-';
  p = std::to_chars(p, end, size, 16).ptr;
  suffix = suffix.substr(0, kMaxEtagSuffix);
  p = std::copy(suffix.begin(), suffix.end(), p);
  *p++ = '"';
  return static_cast<size_t>(p - out);
}

Precondition EvaluatePreconditions(const ConditionalHeaders& h, std::string_view etag,
                                   std::time_t mtime) {
  std::time_t date = 0;
  // A tag header silences its date counterpart: when If-Match is present and matches,
  // If-Unmodified-Since is not looked at. The same holds for If-None-Match and If-Modified-Since
  // below.
  if (!h.ifMatch.empty()) {
    if (!ListMatches(h.ifMatch, etag, false)) return Precondition::kFailed;
  } else if (!h.ifUnmodifiedSince.empty() && ParseHttpDate(TrimBlanks(h.ifUnmodifiedSince), date)) {
    if (mtime > date) return Precondition::kFailed;
  }
  if (!h.ifNoneMatch.empty()) {
    if (ListMatches(h.ifNoneMatch, etag, true)) return Precondition::kNotModified;
  } else if (!h.ifModifiedSince.empty() && ParseHttpDate(TrimBlanks(h.ifModifiedSince), date)) {
    if (mtime <= date) return Precondition::kNotModified;
  }
  return Precondition::kProceed;
}

bool IfRangeHolds(std::string_view ifRange, std::string_view etag, std::time_t mtime) {
  ifRange = TrimBlanks(ifRange);
  if (ifRange.empty()) return true;
  if (ifRange.front() == '"') return ifRange == etag;
  if (ifRange.size() >= 2 && ifRange[0] == 'W' && ifRange[1] == '/') return false;
  std::time_t date = 0;
  // The date must equal mtime exactly; a later date does not do, unlike for If-Modified-Since.
  return ParseHttpDate(ifRange, date) && date == mtime;
}

}  // namespace appweb::http
