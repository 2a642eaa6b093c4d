#include "appweb/http/internal/exchange/Exchange.h"

#include "appweb/model/internal/Route.h"

namespace appweb::http {

void Exchange::Clear() {
  host = nullptr;
  route = nullptr;
  file.clear();
  scratch.clear();
  user.clear();
  response.Clear();
  bytesSent = 0;
}

void Exchange::Start() {
  Clear();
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
