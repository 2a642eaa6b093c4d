/*
 * Creates hosts, either new with one default route or as a copy of a parent, and manages their
 * routes. Both ways add routes through AddRoute, which keeps the public list and the owning vector
 * in the same order and drops the route index that RouteTableOf builds on demand.
 */
#include "appweb/model/internal/Host.h"

#include "appweb/model/internal/Route.h"

HttpHost::HttpHost()
    : name(nullptr),
      home(nullptr),
      routes(mprCreateList()),
      data(std::make_unique<appweb::HostData>()) {}

HttpHost::~HttpHost() {
  mprDestroyList(routes);
  mprFree(name);
  mprFree(home);
}

namespace appweb {

std::shared_ptr<HttpHost> MakeHost(cchar* name, std::shared_ptr<HttpLimits> limits) {
  auto host = std::make_shared<HttpHost>();
  host->name = name ? sclone(name) : nullptr;
  host->data->self = host;
  // Must be the first route added, since DefaultRoute simply takes the front one.
  AddRoute(host.get(), MakeRoute("", std::move(limits)));
  return host;
}

std::shared_ptr<HttpHost> CopyHost(const HttpHost& parent, cchar* name) {
  auto host = std::make_shared<HttpHost>();
  host->name = name ? sclone(name) : nullptr;
  host->home = parent.home ? sclone(parent.home) : nullptr;
  host->data->self = host;
  host->data->names = parent.data->names;
  host->data->isVirtual = parent.data->isVirtual;
  host->data->http2 = parent.data->http2;
  host->data->ownTls = parent.data->ownTls;
  host->data->canonicalName = parent.data->canonicalName;
  host->data->secureOnly = parent.data->secureOnly;
  host->data->originFile = parent.data->originFile;
  host->data->originLine = parent.data->originLine;
  // A separate object, so that setting a field for this host leaves the parent's settings as they
  // are.
  if (parent.data->ssl) host->data->ssl = std::make_shared<MprSsl>(*parent.data->ssl);
  // Copied in the parent's order, so the copy of its default route comes first here too.
  for (const auto& route : parent.data->routes)
    AddRoute(host.get(), CopyRoute(*route, route->pattern));
  return host;
}

void AddRoute(HttpHost* host, std::shared_ptr<HttpRoute> route) {
  mprAddItem(host->routes, route.get());
  host->data->routes.push_back(std::move(route));
  host->data->routeTable.Reset();
}

HttpRoute* DefaultRoute(HttpHost* host) {
  return host && !host->data->routes.empty() ? host->data->routes.front().get() : nullptr;
}

const RouteTable& RouteTableOf(const HttpHost& host) {
  return host.data->routeTable.Get([&] { return RouteTable(host.data->routes); });
}

}  // namespace appweb

void httpSetHostHome(HttpHost* host, cchar* home) {
  if (!host) return;
  char* previous = host->home;
  host->home = home ? sclone(home) : nullptr;
  // Freed only after the clone, so home may be the host's current home string.
  mprFree(previous);
}
