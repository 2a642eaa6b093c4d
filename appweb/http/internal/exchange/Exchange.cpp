#include "appweb/http/internal/exchange/Exchange.h"

#include "appweb/model/internal/Route.h"

namespace appweb::http {

void Exchange::ForgetResults() {
  host = nullptr;
  route = nullptr;
  file.clear();
  scratch.clear();
  user.clear();
  bytesSent = 0;
}

void Exchange::Clear() {
  ForgetResults();
  response.Clear();
}

void Exchange::Start() {
  // Reset empties the response itself: clearing it first as well would do that work twice.
  ForgetResults();
  response.Reset();
}

void Exchange::ReadDocuments() {
  // The number is read before the folder: a folder set in between then looks newer than the
  // number kept with it, and the next request reads it again.
  uint64_t version = route->data->DocumentsVersion();
  if (route == documentsRoute_ && version == documentsVersion_) return;
  documents = route->data->documents();
  documentsRoute_ = route;
  documentsVersion_ = version;
}

}  // namespace appweb::http
