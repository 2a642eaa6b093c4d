#pragma once
// What the instance, the HTTP service and a server hold beyond their public fields.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "appweb/appweb.h"
#include "appweb/http.h"

namespace appweb {

// The network half's per-service state; defined and owned by the network code.
struct HttpState;

struct HttpData {
  std::weak_ptr<Http> self;
  std::shared_ptr<HttpState> state;
};

struct AppwebData {
  // Directive table, keyed by lower-case name.
  std::map<std::string, MaDirective> directives;
  // Owners of every server made by maCreateServer, also after the host took one out of
  // MaAppweb::servers (until it is reclaimed).
  std::vector<std::unique_ptr<MaServer>> servers;
  std::shared_ptr<Http> http;
  int safePointHook = -1;
};

struct ServerData {
  // Owners, in the order of MaServer::endpoints.
  std::vector<std::shared_ptr<HttpEndpoint>> endpoints;
  // Every host of the server: the default host first, then the virtual hosts.
  std::vector<std::shared_ptr<HttpHost>> hosts;
  // The default route's limits: what Limit* directives outside blocks change.
  std::shared_ptr<HttpLimits> limits;
  // The server that replaces this one while it still runs (null when none): an endpoint of the
  // successor that starts at an address where one of this server's endpoints listens shares
  // that listening socket instead of binding anew, and the successor may carry this server's
  // name. Set and cleared by the host on the main thread; lasts until this server is stopped.
  MaServer* successor = nullptr;
};

// A new instance owned by the runtime, with an empty directive table (the configuration code
// adds its directives); null without a runtime.
// REQUIRES: runs on the main thread.
MaAppweb* MakeAppweb();

// Removes endpoint from its server's list and returns the server's reference (null when it was
// not attached). The server becomes reclaimable once its last endpoint is detached.
// REQUIRES: runs on the main thread.
std::shared_ptr<HttpEndpoint> DetachEndpoint(HttpEndpoint* endpoint);

// Frees every server that is out of appweb->servers and has no endpoint left.
// REQUIRES: runs on the main thread at a safe point.
void ReclaimServers(MaAppweb* appweb);

}  // namespace appweb
