/*
 * Keeps the tree of application, servers and endpoints behind the ma* calls, and decides when a
 * server's memory goes. Each server created here is held twice: a unique_ptr in the application's
 * data owns it, while the `servers` list holds a bare pointer that lookups walk. Taking a server
 * off that list therefore frees nothing; ReclaimServers destroys it later, at a safe point, once
 * its endpoint list is empty too. A running server can also be linked to one successor, and
 * withdrawing that successor starts the old server again.
 */
#include "appweb/model/internal/Appweb.h"

#include <algorithm>

#include "appweb/model/internal/Endpoint.h"
#include "appweb/model/internal/Host.h"
#include "appweb/model/internal/Route.h"
#include "appweb/runtime/internal/Runtime.h"

Http::Http() : connections(mprCreateList()), data(std::make_unique<appweb::HttpData>()) {}

Http::~Http() {
  mprDestroyList(connections);
}

MaAppweb::MaAppweb()
    : servers(mprCreateList()),
      defaultServer(nullptr),
      http(nullptr),
      data(std::make_unique<appweb::AppwebData>()) {}

MaAppweb::~MaAppweb() {
  // The hook captures this object's bare address, so it must be gone before the servers are. The
  // runtime is looked up again because it may no longer exist.
  if (appweb::Runtime* runtime = appweb::Runtime::get(); runtime && data->safePointHook >= 0) {
    runtime->RemoveSafePointHook(data->safePointHook);
  }
  data->servers.clear();
  mprDestroyList(servers);
}

MaServer::MaServer()
    : name(nullptr),
      home(nullptr),
      appweb(nullptr),
      http(nullptr),
      endpoints(mprCreateList()),
      defaultHost(nullptr),
      data(std::make_unique<appweb::ServerData>()) {}

MaServer::~MaServer() {
  // Endpoints are shared and can outlive their server. With the back pointer cleared, a later
  // DetachEndpoint on one returns null instead of reaching a destroyed server.
  for (const auto& endpoint : data->endpoints) endpoint->data->server = nullptr;
  mprDestroyList(endpoints);
  mprFree(name);
  mprFree(home);
}

namespace appweb {

void ReclaimServers(MaAppweb* appweb) {
  std::erase_if(appweb->data->servers, [appweb](const std::unique_ptr<MaServer>& server) {
    // Both conditions must hold: a server off the list that still has two endpoints stays until
    // both have left its list, and goes at the next safe point.
    if (mprLookupItem(appweb->servers, server.get()) >= 0) return false;
    if (mprGetListLength(server->endpoints) > 0) return false;
    if (appweb->defaultServer == server.get()) appweb->defaultServer = nullptr;
    return true;
  });
}

// Hands the server's reference to the caller, so the endpoint lives at least as long as the result
// is kept. A second call finds no server and returns null.
std::shared_ptr<HttpEndpoint> DetachEndpoint(HttpEndpoint* endpoint) {
  if (!endpoint || !endpoint->data->server) return nullptr;
  MaServer* server = endpoint->data->server;
  endpoint->data->server = nullptr;
  mprRemoveItem(server->endpoints, endpoint);
  auto& owners = server->data->endpoints;
  auto found = std::find_if(owners.begin(), owners.end(),
                            [endpoint](const auto& owner) { return owner.get() == endpoint; });
  if (found == owners.end()) return nullptr;
  // Moved out before the erase, which would otherwise drop what may be the last reference.
  auto owner = std::move(*found);
  owners.erase(found);
  return owner;
}

MaAppweb* MakeAppweb() {
  Runtime* runtime = Runtime::get();
  if (!runtime || !runtime->OnMainThread()) return nullptr;
  auto owned = std::make_unique<MaAppweb>();
  MaAppweb* instance = owned.get();
  instance->data->http = std::make_shared<Http>();
  instance->data->http->data->self = instance->data->http;
  instance->http = instance->data->http.get();
  instance->data->safePointHook =
      runtime->AddSafePointHook([instance] { ReclaimServers(instance); });
  // `owned` lets go only after adopt has returned, so an exception in an earlier step still frees
  // the instance.
  runtime->adopt(instance, [instance] { delete instance; });
  owned.release();
  return instance;
}

}  // namespace appweb

// Names are not checked for duplicates; maLookupServer returns the first match in list order.
MaServer* maCreateServer(MaAppweb* appweb, cchar* name) {
  if (!appweb) return nullptr;
  auto server = std::make_unique<MaServer>();
  server->name = sclone(name ? name : "default");
  server->appweb = appweb;
  server->http = appweb->http;
  server->data->limits = std::make_shared<HttpLimits>();
  auto host = appweb::MakeHost(server->name, server->data->limits);
  appweb::DefaultRoute(host.get())->data->ownsLimits = true;
  server->defaultHost = host.get();
  server->data->hosts.push_back(std::move(host));
  MaServer* created = server.get();
  appweb->data->servers.push_back(std::move(server));
  mprAddItem(appweb->servers, created);
  if (!appweb->defaultServer) appweb->defaultServer = created;
  return created;
}

MaServer* maLookupServer(MaAppweb* appweb, cchar* name) {
  if (!appweb || !name) return nullptr;
  int next = 0;
  while (auto* server = static_cast<MaServer*>(mprGetNextItem(appweb->servers, &next))) {
    if (smatch(server->name, name)) return server;
  }
  return nullptr;
}

int maSetServerHome(MaServer* server, cchar* home) {
  if (!server || !home) return MPR_ERR_BAD_ARGS;
  char* previous = server->home;
  // Copied before the old string is freed, so `home` may be the server's own current value.
  server->home = sclone(home);
  mprFree(previous);
  return 0;
}

void maSetDefaultServer(MaAppweb* appweb, MaServer* server) {
  // Null is accepted and leaves no default; the next server created then becomes it.
  if (appweb) appweb->defaultServer = server;
}

int maReplaceServer(MaServer* running, MaServer* replacement) {
  if (!running || !replacement || running == replacement) return MPR_ERR_BAD_ARGS;
  // A successor is not overwritten: a second replacement is refused until the first is withdrawn.
  if (running->data->successor != nullptr) return MPR_ERR_BAD_STATE;
  running->data->successor = replacement;
  return 0;
}

MaServer* maGetReplacement(MaServer* server) {
  return server ? server->data->successor : nullptr;
}

void maWithdrawReplacement(MaServer* replacement) {
  if (!replacement || !replacement->appweb) return;
  int next = 0;
  while (auto* server =
             static_cast<MaServer*>(mprGetNextItem(replacement->appweb->servers, &next))) {
    if (server->data->successor != replacement) continue;
    server->data->successor = nullptr;
    // Its endpoints paused when the replacement took their sockets; accepting resumes there.
    maStartServer(server);
    return;
  }
}
