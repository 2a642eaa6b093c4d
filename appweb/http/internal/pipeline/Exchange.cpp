/*
 * Drops the chosen host and route, the file paths, the answer and its byte count, so the exchange
 * can be used again.
 */
#include "appweb/http/internal/pipeline/Exchange.h"

namespace appweb::http {

void Exchange::Clear() {
  host = nullptr;
  route = nullptr;
  documents.reset();
  file.clear();
  scratch.clear();
  response.Reset();
  bytesSent = 0;
}

}  // namespace appweb::http
