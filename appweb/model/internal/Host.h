#pragma once
// What a host holds beyond HttpHost's public fields. Hosts are held by shared_ptr: by their
// server, by the endpoints that serve them and by requests in flight.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "appweb/http.h"
#include "appweb/model/internal/Ssl.h"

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
  // A secure endpoint that serves this host, where Require secure sends plain requests (null
  // or expired when none does). Set on the main thread when a configuration that adds one is
  // committed, read by workers. Any thread.
  std::shared_ptr<HttpEndpoint> secureEndpoint() const;
  void setSecureEndpoint(const std::shared_ptr<HttpEndpoint>& endpoint);

 private:
  mutable std::mutex secureLock_;
  std::weak_ptr<HttpEndpoint> secureEndpoint_;
};

// A host with one default route (pattern "", that route's limits given).
std::shared_ptr<HttpHost> makeHost(cchar* name, std::shared_ptr<HttpLimits> limits);
// A copy of parent with copies of its routes: how <VirtualHost> inherits.
std::shared_ptr<HttpHost> copyHost(const HttpHost& parent, cchar* name);
// Appends route to both lists of the host.
void addRoute(HttpHost* host, std::shared_ptr<HttpRoute> route);
// The default route (first), or null.
HttpRoute* defaultRoute(HttpHost* host);

}  // namespace appweb
