#include "appweb/http/internal/pipeline/SecureAddress.h"

#include "appweb/http/internal/exchange/ErrorPage.h"
#include "appweb/http/internal/exchange/StatusCodes.h"
#include "appweb/http/internal/handlers/Handlers.h"
#include "appweb/model/internal/Host.h"

namespace appweb::http {
namespace {

constexpr int kHttpsPort = 443;
constexpr int kPermanentRedirect = 308;

// The name the client used for the server, without its port (IPv6 brackets kept).
std::string_view RequestHostName(const Exchange& x) {
  std::string_view host =
      x.target.authority.empty() ? std::string_view(x.request.host) : x.target.authority;
  if (!host.empty() && host.front() == '[') return host.substr(0, host.find(']') + 1);
  return host.substr(0, host.find(':'));
}

}  // namespace

Next RedirectToSecure(Exchange& x) {
  std::shared_ptr<HttpEndpoint> secure = x.host->data->secureEndpoint();
  int port = secure ? secure->port : 0;
  std::string_view name = RequestHostName(x);
  if (port == 0 || name.empty()) {
    AnswerError(x, kForbidden);
    return Next::kAnswered;
  }
  // A 308 keeps the method and body, so a plain POST is not turned into a GET.
  x.scratch.assign("https://").append(name);
  if (port != kHttpsPort) x.scratch.append(":").append(std::to_string(port));
  std::string_view target = x.request.target;
  // An absolute-form target: keep from its path on.
  if (!target.starts_with('/')) {
    size_t authority = target.find("://");
    size_t path = authority == std::string_view::npos ? 0 : target.find('/', authority + 3);
    target = path == std::string_view::npos ? "/" : target.substr(path);
  }
  x.scratch.append(target);
  Response& response = x.response;
  response.status = kPermanentRedirect;
  response.Add("Location", response.Keep(x.scratch));
  response.Add("Content-Type", kHtmlType);
  AppendErrorBody(response.body, kPermanentRedirect);
  return Next::kAnswered;
}

}  // namespace appweb::http
