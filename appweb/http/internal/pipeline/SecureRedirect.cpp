/*
 * Answers a plain HTTP request with a redirect to its HTTPS URL, or with 403 when there is no
 * secure endpoint. SecureRedirect builds the URL in x.scratch in URL order: scheme, host, port,
 * then path and query. The helpers only append, so the order of the calls is the order of the
 * parts.
 */
#include "appweb/http/internal/pipeline/SecureRedirect.h"

#include "appweb/http/internal/exchange/ErrorPage.h"
#include "appweb/http/internal/exchange/StatusCodes.h"
#include "appweb/http/internal/handlers/Handlers.h"
#include "appweb/model/internal/Endpoint.h"
#include "appweb/model/internal/Host.h"
#include "appweb/model/internal/HostTable.h"

namespace appweb::http {

// Returns a view into strings that the exchange, its host or its endpoint own, so it must not
// outlive them.
std::string_view RedirectHost(const Exchange& x) {
  const std::string& canonical = x.host->data->canonicalName;
  if (!canonical.empty()) return canonical;
  std::string_view authority =
      x.target.authority.empty() ? std::string_view(x.request.host) : x.target.authority;
  std::string_view host = HostPart(authority);
  if (!host.empty()) return host;
  return x.endpoint->ip != nullptr && *x.endpoint->ip ? x.endpoint->ip : "localhost";
}

void AppendRequestUri(std::string& url, const Exchange& x) {
  std::string_view target = x.request.target;
  if (!target.starts_with('/')) {
    size_t scheme = target.find("://");
    size_t path = scheme == std::string_view::npos ? std::string_view::npos
                                                   : target.find_first_of("/?", scheme + 3);
    target = path == std::string_view::npos ? std::string_view() : target.substr(path);
  }
  if (!target.starts_with('/')) url += '/';
  url += target;
}

void AppendHost(std::string& url, std::string_view host) {
  // A host name or IPv4 address without its port has no colon, so a colon marks IPv6.
  bool v6 = host.find(':') != std::string_view::npos;
  if (v6) url += '[';
  url += host;
  if (v6) url += ']';
}

Next SecureRedirect(Exchange& x) {
  // The locked pointer keeps the endpoint alive until its port has been read below.
  auto secure = x.host->data->secureEndpoint.lock();
  if (!secure) {
    AnswerError(x, kForbidden);
    return Next::kAnswered;
  }
  int status = x.request.IsGetOrHead() ? kMovedPermanently : kPermanentRedirect;
  x.scratch.assign("https://");
  AppendHost(x.scratch, RedirectHost(x));
  if (secure->port != 443) x.scratch.append(":").append(std::to_string(secure->port));
  AppendRequestUri(x.scratch, x);
  Response& response = x.response;
  response.status = status;
  response.Add("Location", response.Keep(x.scratch));
  response.Add("Content-Type", kHtmlType);
  AppendErrorBody(response.body, status);
  return Next::kAnswered;
}

}  // namespace appweb::http
