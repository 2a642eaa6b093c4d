#pragma once
// What a host holds beyond HttpHost's public fields. Hosts are held by shared_ptr: by their
// server, by the endpoints that serve them and by requests in flight.

#include <memory>
#include <string>
#include <vector>

#include "appweb/http.h"
#include "appweb/model/internal/LazyIndex.h"
#include "appweb/model/internal/RouteTable.h"
#include "appweb/model/internal/Ssl.h"

namespace boost::asio::ssl {
class context;
}

namespace appweb {

struct HostData {
  std::weak_ptr<HttpHost> self;
  // Names the host answers to (ServerName and the <VirtualHost> names), compared with the
  // request's Host header without its port, case-insensitively. A leading "*." matches any
  // subdomain. Empty: the host takes requests no other host of the endpoint names.
  std::vector<std::string> names;
  // Same routes as HttpHost::routes, as owners (first = the default route).
  std::vector<std::shared_ptr<HttpRoute>> routes;
  // TLS settings for ListenSecure endpoints of this host; null until an SSL* directive or
  // ListenSecure is seen. A virtual host starts with a copy of its parent's.
  std::shared_ptr<MprSsl> ssl;
  bool isVirtual = false;
  // Http2: whether clients may speak HTTP/2 to the host (prior knowledge on plain endpoints;
  // ALPN on secure ones, through `ssl`).
  bool http2 = true;
  // An SSL* directive was written inside this virtual host: on a shared secure port it gets a
  // TLS context of its own, chosen by the client's server name.
  bool ownTls = false;
  // That context, built with the configuration (null: the host uses its endpoint's context).
  std::shared_ptr<boost::asio::ssl::context> tls;
  // CanonicalName: the name redirects give the host instead of the request's Host.
  std::string canonicalName;
  // Redirect secure: plain HTTP requests are sent to the same URL over HTTPS.
  bool secureOnly = false;
  // The first secure endpoint that serves the host (expired: none), set with the
  // configuration: where a redirect to HTTPS goes.
  std::weak_ptr<HttpEndpoint> secureEndpoint;
  // Where the <VirtualHost> was opened (no file for the server's own host), for messages.
  std::string originFile;
  int originLine = 0;
  // The routes indexed for the per-request choice; reset by AddRoute.
  LazyIndex<RouteTable> routeTable;
};

// A host with one default route (pattern "", that route's limits given).
std::shared_ptr<HttpHost> MakeHost(cchar* name, std::shared_ptr<HttpLimits> limits);
// A copy of parent with copies of its routes: how <VirtualHost> inherits.
std::shared_ptr<HttpHost> CopyHost(const HttpHost& parent, cchar* name);
// Appends route to both lists of the host.
void AddRoute(HttpHost* host, std::shared_ptr<HttpRoute> route);
// The default route (first), or null.
HttpRoute* DefaultRoute(HttpHost* host);
// The host's routes as indexed for choosing the route of a request. Any thread.
const RouteTable& RouteTableOf(const HttpHost& host);

}  // namespace appweb
