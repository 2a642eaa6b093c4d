/*
 * Sorts field names into kinds by length and then by a case-insensitive match, and stores a value
 * in the Request slot of its kind. KeepRequestField takes the kind ClassifyRequestField returned;
 * framing kinds and kOther fall through its switch and change nothing. Values add to or overwrite
 * what the request holds, so it must be Reset between messages.
 */
#include "appweb/http/internal/exchange/RequestFields.h"

#include <boost/beast/core/string.hpp>

namespace appweb::http {

RequestField ClassifyRequestField(std::string_view name) {
  // Where one length fits two names both are passed; with a single name `b` stays empty and `fb`
  // is never returned.
  auto either = [&](std::string_view a, RequestField fa, std::string_view b = {},
                    RequestField fb = {}) {
    if (boost::beast::iequals(name, a)) return fa;
    return !b.empty() && boost::beast::iequals(name, b) ? fb : RequestField::kOther;
  };
  // A name matches only under its exact length: "range" has 5 letters and would never be found
  // under another case.
  switch (name.size()) {
    case 4:
      return either("host", RequestField::kHost);
    case 5:
      return either("range", RequestField::kRange);
    case 6:
      return either("expect", RequestField::kExpect);
    case 7:
      return either("referer", RequestField::kReferer);
    case 8:
      return either("if-match", RequestField::kIfMatch, "if-range", RequestField::kIfRange);
    case 10:
      return either("connection", RequestField::kConnection, "user-agent",
                    RequestField::kUserAgent);
    case 13:
      return either("if-none-match", RequestField::kIfNoneMatch, "authorization",
                    RequestField::kAuthorization);
    case 14:
      return either("content-length", RequestField::kContentLength);
    case 15:
      return either("accept-encoding", RequestField::kAcceptEncoding);
    case 17:
      return either("transfer-encoding", RequestField::kTransferEncoding, "if-modified-since",
                    RequestField::kIfModifiedSince);
    case 19:
      return either("if-unmodified-since", RequestField::kIfUnmodifiedSince);
    default:
      return RequestField::kOther;
  }
}

void KeepRequestField(Request& r, RequestField field, std::string_view value) {
  // Joins repeats in arrival order, "a" then "b" giving "a, b"; an empty slot gets no separator.
  auto combine = [&](std::string& slot) {
    if (!slot.empty()) slot += ", ";
    slot.append(value);
  };
  switch (field) {
    case RequestField::kIfMatch:
      combine(r.ifMatch);
      break;
    case RequestField::kIfNoneMatch:
      combine(r.ifNoneMatch);
      break;
    case RequestField::kIfModifiedSince:
      r.ifModifiedSince.assign(value);
      break;
    case RequestField::kIfUnmodifiedSince:
      r.ifUnmodifiedSince.assign(value);
      break;
    case RequestField::kIfRange:
      r.ifRange.assign(value);
      break;
    case RequestField::kRange:
      combine(r.range);
      break;
    case RequestField::kAcceptEncoding:
      combine(r.acceptEncoding);
      break;
    case RequestField::kAuthorization:
      // The last value wins, but the count still shows that the field was repeated.
      r.authorization.assign(value);
      ++r.authorizationFields;
      break;
    case RequestField::kReferer:
      r.referer.assign(value);
      break;
    case RequestField::kUserAgent:
      r.userAgent.assign(value);
      break;
    default:
      break;
  }
}

}  // namespace appweb::http
