/*
 * Answers a request with an error status, using the file the route configures for that status or
 * else a generated HTML body. The configured target is parsed and mapped to a file like a request
 * path, and any failure on the way leads to the generated body, so a missing error document does
 * not raise another error.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include "appweb/http/internal/exchange/ErrorPage.h"
#include "appweb/http/internal/handlers/Handlers.h"
#include "appweb/model/internal/Route.h"

namespace appweb::http {
namespace {

// Serves the route's ErrorDocument for `status`; false when it has none that can be served.
bool ServeErrorDocument(Exchange& x, int status) {
  if (!x.route) return false;
  const auto& documents = x.route->data->errorDocuments;
  auto it = documents.find(status);
  if (it == documents.end()) return false;
  RequestTarget target;
  if (ParseRequestTarget(it->second, target) != kTargetOk) return false;
  x.ReadDocuments();
  std::string file;
  if (!MapToFile(x, target.path, file)) return false;
  FileHandle fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  ServeEntity(x, std::move(fd), st, target.path, status);
  return true;
}

}  // namespace

void AnswerError(Exchange& x, int status) {
  Response& response = x.response;
  bool headOnly = response.headOnly;
  // Drops whatever body or file was set before, so it cannot be sent under the error status.
  response.body.clear();
  response.file.reset();
  response.status = status;
  if (ServeErrorDocument(x, status)) return;
  // Set again because the failed attempt passed x to other functions, which may have changed these
  // fields.
  response.headOnly = headOnly;
  response.status = status;
  response.Add("Content-Type", kHtmlType);
  AppendErrorBody(response.body, status);
}

}  // namespace appweb::http
