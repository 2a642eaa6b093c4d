/*
 * Builds one access record from a finished exchange and hands it to the log of the route that
 * served it, or of the default route when none was chosen. Without a log it returns before doing
 * any work. Header values are not copied up front: the record carries a pointer to the request or
 * response together with a lookup function, so the exchange must stay alive until the record is
 * written.
 */
#include "appweb/http/internal/pipeline/LogAccess.h"

// The access-log phase: one finished exchange becomes one line of its route's access log.

#include <chrono>
#include <optional>
#include <string_view>

#include "appweb/model/internal/Endpoint.h"
#include "appweb/model/internal/Host.h"
#include "appweb/model/internal/Route.h"
#include "appweb/runtime/internal/AccessFormat.h"
#include "appweb/runtime/internal/AccessLog.h"
#include "qsa/Text.h"

namespace appweb::http {
namespace {

// A request refused before routing is logged where the server-wide settings live: the default
// host's default route.
const HttpRoute* LoggingRoute(const Exchange& x) {
  if (x.route) return x.route;
  if (!x.endpoint) return nullptr;
  const auto& hosts = x.endpoint->data->hosts;
  // The first host and its first route are the defaults; with either missing there is nowhere to
  // log.
  if (hosts.empty() || hosts.front()->data->routes.empty()) return nullptr;
  return hosts.front()->data->routes.front().get();
}

// The request fields the server keeps; the others were not stored and read as absent.
std::optional<std::string_view> RequestField(const void* fields, std::string_view name) {
  // The record passes its fields as an untyped pointer, so this cast must agree with the pairing
  // made in LogAccess.
  const Request& request = *static_cast<const Request*>(fields);
  auto present = [](const std::string& value) -> std::optional<std::string_view> {
    if (value.empty()) return std::nullopt;
    return std::string_view(value);
  };
  if (vx::qsa::text::EqualsIgnoringAsciiCase(name, "Referer")) return present(request.referer);
  if (vx::qsa::text::EqualsIgnoringAsciiCase(name, "User-Agent")) return present(request.userAgent);
  if (vx::qsa::text::EqualsIgnoringAsciiCase(name, "Host")) return present(request.host);
  return std::nullopt;
}

// Unlike for request fields, `found` keeps a header that is present but empty apart from an absent
// one.
std::optional<std::string_view> ResponseField(const void* fields, std::string_view name) {
  bool found = false;
  std::string_view value = static_cast<const Response*>(fields)->Find(name, &found);
  if (!found) return std::nullopt;
  return value;
}

}  // namespace

void LogAccess(const Exchange& x) {
  const HttpRoute* route = LoggingRoute(x);
  const AccessLog* log = route ? route->data->accessLog.get() : nullptr;
  if (!log) return;
  // Measured on the steady clock, so a change of the system time does not distort the duration.
  const auto elapsed = std::chrono::steady_clock::now() - x.started;
  AccessRecord record;
  record.remoteAddress = x.remote;
  record.remoteUser = x.user;
  // The wall-clock start is worked back from now: finishing at 12:00:05 after 2 seconds gives
  // 12:00:03.
  record.started = std::chrono::system_clock::now() -
                   std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed);
  record.method = x.request.method;
  record.target = x.request.target;
  // An empty method means no request line was understood, so the protocol is left unset too.
  if (!x.request.method.empty()) {
    // The version is major times ten plus minor; a value other than 20 or 10 is logged as
    // HTTP/1.1.
    record.protocol = x.request.version == 20   ? "HTTP/2.0"
                      : x.request.version == 10 ? "HTTP/1.0"
                                                : "HTTP/1.1";
  }
  record.status = x.response.status;
  // This is the length of the response's body, not the `bytesSent` counter.
  record.bodyBytes = x.response.HasBody() ? static_cast<int64>(x.response.ContentLength()) : 0;
  record.duration = std::chrono::duration_cast<std::chrono::microseconds>(elapsed);
  record.requestHeaders = {&x.request, RequestField};
  record.responseHeaders = {&x.response, ResponseField};
  // Two arguments select the access log's own overload, not this function again.
  LogAccess(log, record);
}

}  // namespace appweb::http
