/*
 * Runs configuration checks and server descriptions on the runtime thread, filling a
 * ServerDescription that the waiting caller owns. A check creates a temporary server in an Appweb
 * instance kept for checks, reads the file into it, copies out its name and endpoints and removes
 * it. A description copies the same items from the server it is given.
 */
#include "webserver/internal/ConfigurationWork.h"

#include "appweb/config/Check.h"
#include "webserver/internal/Directives.h"
#include "webserver/internal/Lists.h"
#include "webserver/internal/MprText.h"
#include "webserver/internal/ServerWork.h"

namespace vx::webserver::internal {
namespace {

using vx::qsa::osdep::CriticalSectionLock;

constexpr char kCheckedServerName[] = "default";

MaAppweb* CheckInstance(const CheckRecord& record) {
  CriticalSectionLock guard(*record.instanceLock);
  // Test and creation share one lock, so later checks find the instance; after a failed creation
  // the pointer stays null and the next check tries again.
  if (!*record.checkInstance) {
    if (MaAppweb* created = maCreateAppweb()) {
      mprAddRoot(created);
      AddHostDirectives(created);
      *record.checkInstance = created;
    }
  }
  return *record.checkInstance;
}

void Describe(MaServer* server, ServerDescription& description) {
  description.name = server->name ? server->name : "";
  description.endpoints.clear();
  FindItem<HttpEndpoint>(server->endpoints, [&description](HttpEndpoint* endpoint) {
    description.endpoints.push_back(
        {endpoint->ip ? endpoint->ip : "", endpoint->port, endpoint->ssl != nullptr});
    // False keeps FindItem going to the end of the list.
    return false;
  });
}

}  // namespace

int32_t CheckWork(void* argument) {
  auto& record = *static_cast<CheckRecord*>(argument);
  MaAppweb* appweb = CheckInstance(record);
  if (!appweb) return MPR_ERR_CANT_INITIALIZE;
  MaServer* server = maCreateServer(appweb, kCheckedServerName);
  if (!server) return MPR_ERR_MEMORY;
  maSetServerHome(server, record.home);
  MprText directory(mprGetPathDir(record.configPath));
  httpSetHostHome(server->defaultHost, directory.get());
  const int result = appweb::CheckServerConfiguration(server, record.configPath, directory.get());
  if (result >= 0) Describe(server, *record.description);
  // Reached after a failed read too, so the checked server does not stay behind.
  RemoveServer(server);
  return result < 0 ? result : 0;
}

int32_t DescribeWork(void* argument) {
  auto& record = *static_cast<DescribeRecord*>(argument);
  Describe(record.server, *record.description);
  return 0;
}

}  // namespace vx::webserver::internal
