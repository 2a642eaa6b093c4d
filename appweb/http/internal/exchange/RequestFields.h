#pragma once
// The request fields the engine acts on, told apart the same way whatever protocol carried
// them.

#include <string_view>

#include "appweb/http/internal/exchange/Request.h"

namespace appweb::http {

enum class RequestField {
  // Those that frame an HTTP/1 message or steer its connection.
  kHost,
  kContentLength,
  kTransferEncoding,
  kConnection,
  kExpect,
  // Those that mean the same on every protocol.
  kIfMatch,
  kIfNoneMatch,
  kIfModifiedSince,
  kIfUnmodifiedSince,
  kIfRange,
  kRange,
  kAcceptEncoding,
  kAuthorization,
  kReferer,
  kUserAgent,
  kOther,
};

// Most fields of a request are none of these: one jump on the length passes over them with
// at most two case-insensitive comparisons.
RequestField ClassifyRequestField(std::string_view name);

inline bool IsFramingRequestField(RequestField field) {
  return field <= RequestField::kExpect;
}

// Keeps one of the fields that mean the same on every protocol in `request` (repeated list
// fields are combined as the protocol allows); passes over kOther.
// REQUIRES: !IsFramingRequestField(field).
void KeepRequestField(Request& request, RequestField field, std::string_view value);

}  // namespace appweb::http
