#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "appweb/runtime/internal/ReceiveStamp.h"

namespace appweb::http {

// How the body of a request is delimited on the wire.
enum class BodyFraming { kNone, kLength, kChunked };

// What the server keeps of a request: the request line and the fields it acts on, whatever
// protocol carried them. The strings keep their capacity from request to request so that a
// keep-alive connection reads requests without allocating.
struct Request {
  std::string method;  // case-sensitive, as sent
  std::string target;
  int version = 11;  // 10, 11 or 20
  std::string host;
  int hostFields = 0;
  bool keepAlive = true;
  bool expectContinue = false;
  bool badExpect = false;
  std::string ifMatch;
  std::string ifNoneMatch;
  std::string ifModifiedSince;
  std::string ifUnmodifiedSince;
  std::string ifRange;
  std::string range;
  std::string acceptEncoding;
  std::string referer;
  std::string userAgent;
  std::string authorization;
  int authorizationFields = 0;
  uint32_t headerLines = 0;
  BodyFraming framing = BodyFraming::kNone;
  uint64_t contentLength = 0;  // when framing is kLength
  uint64_t bodyBytes = 0;      // body bytes read so far
  // When the request's last byte reached the server or an instant after (the stamp of the read
  // that completed it, or of a later one); kNoStamp when the transport cannot tell.
  ReceiveTime arrived = kNoStamp;

  void Reset();
  // Compares the lengths first, which comparing the string with a C string does not: every
  // request asks this a few times.
  bool IsMethod(std::string_view name) const { return std::string_view(method) == name; }
  bool IsHead() const { return IsMethod("HEAD"); }
  bool IsGetOrHead() const { return IsMethod("GET") || IsHead(); }
};

}  // namespace appweb::http
