/*
 * Makes endpoints and keeps two views of the same objects in step: raw pointers in the public
 * fields, and the shared owners in EndpointData that keep them valid. AddHost drops the name
 * index, and HostTableOf builds it again from the owners on its next call.
 */
#include "appweb/model/internal/Endpoint.h"

#include <algorithm>

HttpEndpoint::HttpEndpoint()
    : http(nullptr),
      ip(nullptr),
      port(0),
      hosts(mprCreateList()),
      limits(nullptr),
      ssl(nullptr),
      data(std::make_unique<appweb::EndpointData>()) {}

HttpEndpoint::~HttpEndpoint() {
  mprDestroyList(hosts);
  mprFree(ip);
}

namespace appweb {

std::shared_ptr<HttpEndpoint> MakeEndpoint(std::shared_ptr<Http> http, cchar* ip, int port,
                                           std::shared_ptr<HttpLimits> limits,
                                           std::shared_ptr<MprSsl> ssl) {
  auto endpoint = std::make_shared<HttpEndpoint>();
  endpoint->data->self = endpoint;
  // The raw pointer is taken before the move empties the parameter; limits and ssl below need the
  // same order.
  endpoint->http = http.get();
  endpoint->data->http = std::move(http);
  endpoint->ip = sclone(ip);
  endpoint->port = port;
  endpoint->limits = limits.get();
  endpoint->data->limits = std::move(limits);
  endpoint->ssl = ssl.get();
  endpoint->data->ssl = std::move(ssl);
  return endpoint;
}

void AddHost(HttpEndpoint* endpoint, std::shared_ptr<HttpHost> host) {
  auto& hosts = endpoint->data->hosts;
  if (std::find(hosts.begin(), hosts.end(), host) != hosts.end()) return;
  mprAddItem(endpoint->hosts, host.get());
  hosts.push_back(std::move(host));
  endpoint->data->hostTable.Reset();
}

const HostTable& HostTableOf(const HttpEndpoint& endpoint) {
  return endpoint.data->hostTable.Get([&] { return HostTable(endpoint.data->hosts); });
}

std::shared_ptr<HttpEndpoint> ShareEndpoint(HttpEndpoint* endpoint) {
  // self is set only by MakeEndpoint, so an endpoint constructed directly yields null.
  return endpoint ? endpoint->data->self.lock() : nullptr;
}

}  // namespace appweb
