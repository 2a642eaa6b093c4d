#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

#include "appweb/http.h"
#include "appweb/http/internal/RequestParser.h"
#include "appweb/http/internal/RequestPath.h"
#include "appweb/http/internal/Response.h"

namespace appweb::http {

// Turns one parsed request into a response: picks the host by name and the route by the
// longest matching pattern, applies the route's redirects, method list and aliases, and runs
// the file or directory handler. Holds the host and route it picked until the next request,
// so the response may point into their configuration. One Responder per connection.
class Responder {
 public:
  // REQUIRES: runs on the connection's strand.
  void Respond(const HttpEndpoint& endpoint, const Request& request, Response& response);

  // A complete error response (ErrorDocument of the route picked last, if any, else the
  // built-in page); for refusals the parser decided before any route was known, `route` is null.
  // REQUIRES: runs on the connection's strand.
  void Error(int status, Response& response);

  // Forgets the host and route of the previous request.
  void Clear();

 private:
  void Route(const Request& request, Response& response);
  void ServeFile(const Request& request, Response& response);
  bool ServeEntity(const Request& request, int fd, const struct stat& st, std::string_view name,
                   Response& response, int status);
  void ServeListing(const Request& request, int dirFd, Response& response);
  bool MapToFile(std::string_view path, std::string& file) const;
  bool ErrorDocument(int status, Response& response);
  std::string_view MimeType(std::string_view name) const;

  std::shared_ptr<HttpHost> host_;
  std::shared_ptr<HttpRoute> route_;
  std::shared_ptr<const std::string> documents_;
  RequestTarget target_;
  std::string file_;
  std::string scratch_;
  char etag_[48] = {};
  char lastModified_[32] = {};
  char contentRange_[80] = {};
};

}  // namespace appweb::http
