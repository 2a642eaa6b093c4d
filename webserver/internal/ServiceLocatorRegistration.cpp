/*
 * Maps a server's name to fixed service paths and publishes or deletes entries there. Registering
 * walks the endpoints once, keeps the first plain and the first TLS port, and publishes each
 * within its own startup and cleanup of the locator library. Withdrawing deletes the whole subtree
 * in one call, so it needs no ports.
 */
#include "webserver/internal/ServiceLocatorRegistration.h"

#include "appweb/appweb.h"
#include "servicelocator/ServiceLocator.h"
#include "webserver/internal/Lists.h"
#include "webserver/internal/MprText.h"

namespace vx::webserver::internal {
namespace {

struct KnownServer {
  const char* name;
  const char* servicePath;  // the keys below are appended directly
  const char* serviceTree;  // null: never withdrawn
};

constexpr KnownServer kKnownServers[] = {
    {"VX Application Web Server", "Vextron/Web Servers/VX Application Web Server/",
     "Vextron/Web Servers/VX Application Web Server"},
    {"VX System Web Server", "Vextron/Web Servers/VX System Web Server/",
     "Vextron/Web Servers/VX System Web Server"},
    {"KD Debug Web Server", "Vextron/Web Servers/KD Debug Web Server/", nullptr},
};

constexpr char kHttpKey[] = "http";
constexpr char kHttpsKey[] = "https";
constexpr int32_t kMaxPort = 65535;

const KnownServer* FindKnownServer(cchar* name) {
  for (const KnownServer& known : kKnownServers) {
    if (smatch(known.name, name)) return &known;
  }
  return nullptr;
}

void Publish(const char* servicePath, const char* key, int32_t port) {
  // The null ends the argument list. The debug server's path with the http key gives "Vextron/Web
  // Servers/KD Debug Web Server/http".
  MprText serviceName(sjoin(servicePath, key, nullptr));
  serviceLocatorStartup();
  // Checked before the cast to 16 bits, where 65536 would wrap to 0.
  if (port < 1 || port > kMaxPort) {
    mprError("Invalid port number %d for %s service", port, serviceName.get());
  } else if (serviceLocatorPublish(kServiceLocatorHost, serviceName.get(),
                                   static_cast<uint16_t>(port))) {
    mprLog(3, "Published %s service on port %d", key, port);
  } else {
    mprError("Could not publish %s service on port %d", key, port);
  }
  serviceLocatorCleanup();
}

}  // namespace

int32_t RegisterWithServiceLocatorWork(void* argument) {
  auto* server = static_cast<MaServer*>(argument);
  const KnownServer* known = FindKnownServer(server->name);
  if (!known) {
    mprWarn("Server \"%s\" is not being registered with the Service Locator: unrecognized name",
            server->name);
    return 0;
  }
  constexpr char kNoEndpoints[] = "No endpoints were found to register with the Service Locator";
  if (!server->endpoints) {
    mprWarn("%s", kNoEndpoints);
    return 0;
  }
  int32_t httpPort = 0;
  int32_t httpsPort = 0;
  FindItem<HttpEndpoint>(server->endpoints, [&](HttpEndpoint* endpoint) {
    bool secure = endpoint->ssl != nullptr;
    int32_t& kindPort = secure ? httpsPort : httpPort;
    // Zero means no port of this kind has been taken yet, so list order decides: plain 80, plain
    // 8080 and TLS 443 leave 80 and 443 to publish and a warning for 8080.
    if (kindPort == 0) {
      kindPort = endpoint->port;
    } else {
      mprWarn(
          "Extra %s endpoint running on port %d; it will not be registered with the Service "
          "Locator",
          secure ? "HTTPS" : "HTTP", endpoint->port);
    }
    // Returning false keeps FindItem walking; true would end the walk at this endpoint.
    return false;
  });
  // Reached with both still zero when the list is empty or its endpoints all have port 0.
  if (httpPort == 0 && httpsPort == 0) {
    mprWarn("%s", kNoEndpoints);
    return 0;
  }
  if (httpPort > 0) Publish(known->servicePath, kHttpKey, httpPort);
  if (httpsPort > 0) Publish(known->servicePath, kHttpsKey, httpsPort);
  return 0;
}

int32_t UnregisterFromServiceLocatorWork(void* argument) {
  auto* server = static_cast<MaServer*>(argument);
  const KnownServer* known = FindKnownServer(server->name);
  // A known server with a null tree, the debug one, also ends here, before the locator library is
  // started.
  if (!known || !known->serviceTree) {
    mprWarn("Server \"%s\" cannot be unregistered from the Service Locator: unrecognized name",
            server->name);
    return 0;
  }
  serviceLocatorStartup();
  if (!serviceLocatorDeleteTree(kServiceLocatorHost, known->serviceTree)) {
    mprWarn("Service tree \"%s\" could not be unregistered from the Service Locator",
            known->serviceTree);
  }
  serviceLocatorCleanup();
  return 0;
}

}  // namespace vx::webserver::internal
