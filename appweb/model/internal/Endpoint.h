#pragma once
// What an endpoint holds beyond HttpEndpoint's public fields. Endpoints are held by shared_ptr:
// by their server until httpDestroyEndpoint, and by the listener and connections using them.

#include <memory>
#include <string>
#include <vector>

#include "appweb/appweb.h"
#include "appweb/http.h"
#include "appweb/model/internal/HostTable.h"
#include "appweb/model/internal/LazyIndex.h"

namespace boost::asio::ssl {
class context;
}

namespace appweb {

// The network half's listener state; defined and owned by the network code.
struct EndpointState;

struct EndpointData {
  std::weak_ptr<HttpEndpoint> self;
  // The server that owns the endpoint (null once detached).
  MaServer* server = nullptr;
  // Same hosts as HttpEndpoint::hosts, as owners (first = default host of the address).
  std::vector<std::shared_ptr<HttpHost>> hosts;
  std::shared_ptr<HttpLimits> limits;
  std::shared_ptr<MprSsl> ssl;
  // The TLS context built from ssl when the configuration was read; every start serves with
  // it, so the certificate and key are loaded once (null: built at the first start).
  std::shared_ptr<boost::asio::ssl::context> tls;
  // Keeps the HTTP service (and its connection list) alive for the endpoint's connections.
  std::shared_ptr<Http> http;
  // Slot for the network code: created at httpStartEndpoint, kept while the endpoint lives.
  std::shared_ptr<EndpointState> listener;
  // Where Listen/ListenSecure was written ("file:line"), for log lines.
  std::string origin;
  // The hosts indexed by name; reset by AddHost.
  LazyIndex<HostTable> hostTable;
};

// A new endpoint for ip ("" = every address) and port, with the given service and limits.
std::shared_ptr<HttpEndpoint> MakeEndpoint(std::shared_ptr<Http> http, cchar* ip, int port,
                                           std::shared_ptr<HttpLimits> limits,
                                           std::shared_ptr<MprSsl> ssl);
// Adds host to the endpoint's hosts (once).
void AddHost(HttpEndpoint* endpoint, std::shared_ptr<HttpHost> host);
// The endpoint's hosts indexed by name for choosing the host of a request. The names of its
// hosts must not change once it is first called (after the configuration is read). Any thread.
const HostTable& HostTableOf(const HttpEndpoint& endpoint);
// A shared owner of endpoint.
std::shared_ptr<HttpEndpoint> ShareEndpoint(HttpEndpoint* endpoint);

}  // namespace appweb
