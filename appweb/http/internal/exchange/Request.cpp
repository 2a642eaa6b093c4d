/*
 * Puts every member of a reused Request back to the value its declaration gives it; a member added
 * there needs a line here, or one request's value would show up in the next.
 */
#include "appweb/http/internal/exchange/Request.h"

namespace appweb::http {

void Request::Reset() {
  method.clear();
  target.clear();
  version = 11;
  host.clear();
  hostFields = 0;
  keepAlive = true;
  expectContinue = false;
  badExpect = false;
  ifMatch.clear();
  ifNoneMatch.clear();
  ifModifiedSince.clear();
  ifUnmodifiedSince.clear();
  ifRange.clear();
  range.clear();
  acceptEncoding.clear();
  referer.clear();
  userAgent.clear();
  authorization.clear();
  authorizationFields = 0;
  headerLines = 0;
  framing = BodyFraming::kNone;
  contentLength = 0;
  bodyBytes = 0;
  arrived = kNoStamp;
}

}  // namespace appweb::http
