#include "webserver/internal/ServerWork.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "webserver/internal/Directives.h"
#include "webserver/internal/HostState.h"
#include "webserver/internal/Lists.h"
#include "webserver/internal/MprText.h"

namespace vx::webserver::internal {
namespace {

using vx::qsa::osdep::CriticalSectionLock;

constexpr char kDefaultServerName[] = "default";
constexpr int kLogFileOpenFlags = O_WRONLY | O_APPEND;  // no O_CREAT: the file must exist
constexpr int kLogFilePermissions = 0664;

HttpEndpoint* FirstEndpoint(MaServer* server) {
  return FirstItem<HttpEndpoint>(server->endpoints);
}

HttpRoute* FirstRoute(MaServer* server) {
  HttpEndpoint* endpoint = FirstEndpoint(server);
  HttpHost* host = endpoint ? FirstItem<HttpHost>(endpoint->hosts) : nullptr;
  return host ? FirstItem<HttpRoute>(host->routes) : nullptr;
}

// A connection is busy from the start of a request until it waits for the next one.
bool IsActive(HttpConn* conn, HttpEndpoint* endpoint) {
  return conn->endpoint == endpoint &&
         std::atomic_ref<int>(conn->state).load(std::memory_order_relaxed) != HTTP_STATE_BEGIN;
}

bool HasActiveConnection(MaServer* server) {
  MprList* connections = server->http->connections;
  lock(connections);
  HttpEndpoint* busy = FindItem<HttpEndpoint>(server->endpoints, [](HttpEndpoint* endpoint) {
    return FindItem<HttpConn>(endpoint->http->connections, [endpoint](HttpConn* conn) {
             return IsActive(conn, endpoint);
           }) != nullptr;
  });
  unlock(connections);
  return busy != nullptr;
}

void WaitUntilIdle(MaServer* server) {
  MprTicks mark = mprGetTicks();
  while (true) {
    if (mprGetRemainingTicks(mark, kIdleWaitTicks) <= 0) {
      mprWarn("Timed out waiting for server to become idle; about to destroy an active server");
      return;
    }
    if (!HasActiveConnection(server)) return;
    mprSleep(1);
  }
}

// The configuration file and home each running server was started from.
// REQUIRES: runs on the main thread (every access).
std::map<MaServer*, std::pair<std::string, std::string>>& StartedFrom() {
  static std::map<MaServer*, std::pair<std::string, std::string>> started;
  return started;
}

// A Start of the file and home that a running server was started from replaces that server
// (maReplaceServer), so that the host can start the new one before it stops the old one and no
// connection finds the address closed in between.
MaServer* ServerToReplace(const StartRecord& record) {
  if (record.configPath[0] == '\0') return nullptr;
  for (const auto& [server, origin] : StartedFrom()) {
    if (origin.first == record.configPath && origin.second == record.home &&
        maGetReplacement(server) == nullptr) {
      return server;
    }
  }
  return nullptr;
}

int32_t ConfigureAndStart(MaServer* server, const StartRecord& record) {
  mprLog(2, "Using configuration file \"%s\"", record.configPath);
  if (record.configPath[0] != '\0') {
    maSetServerHome(server, record.home);
    MprText directory(mprGetPathDir(record.configPath));
    httpSetHostHome(server->defaultHost, directory.get());
    int result = maConfigureServer(server, record.configPath, directory.get(), nullptr, nullptr, 0);
    if (result < 0) {
      mprLog(1, "Can't configure the server. Error %d while parsing configuration.", result);
      return result;
    }
  }
  return maStartServer(server);
}

std::atomic_ref<int64_t> EndpointLimit(HttpEndpoint* endpoint) {
  // Engine workers read this limit while requests arrive.
  return std::atomic_ref<int64_t>(endpoint->limits->receiveBodySize);
}

}  // namespace

int32_t StartWork(void* argument) {
  auto& record = *static_cast<StartRecord*>(argument);
  MaAppweb* appweb = nullptr;
  {
    CriticalSectionLock guard(*record.instanceLock);
    if (!*record.appweb) {
      if (MaAppweb* created = maCreateAppweb()) {
        mprAddRoot(created);
        AddHostDirectives(created);
        *record.appweb = created;
      }
    }
    appweb = *record.appweb;
  }
  if (!appweb) return -1;
  MaServer* server = maCreateServer(appweb, kDefaultServerName);
  *record.server = server;
  if (!server) return -1;
  MaServer* replaced = ServerToReplace(record);
  if (replaced) maReplaceServer(replaced, server);
  const int32_t result = ConfigureAndStart(server, record);
  if (result < 0) {
    maWithdrawReplacement(server);
    return result;
  }
  StartedFrom()[server] = {record.configPath, record.home};
  return result;
}

int32_t StopWork(void* argument) {
  auto* server = static_cast<MaServer*>(argument);
  StartedFrom().erase(server);
  maWithdrawReplacement(server);
  maStopServer(server);
  WaitUntilIdle(server);
  RemoveServer(server);
  return 0;
}

void RemoveServer(MaServer* server) {
  MaAppweb* appweb = server->appweb;
  mprRemoveItem(appweb->servers, server);
  if (MaServer* first = FirstItem<MaServer>(appweb->servers); !first) {
    maSetDefaultServer(appweb, nullptr);
  } else if (appweb->defaultServer == server) {
    maSetDefaultServer(appweb, first);
  }
  // Destroying an endpoint takes it out of the server's list, so walk a copy.
  std::vector<HttpEndpoint*> endpoints;
  FindItem<HttpEndpoint>(server->endpoints, [&endpoints](HttpEndpoint* endpoint) {
    endpoints.push_back(endpoint);
    return false;
  });
  for (HttpEndpoint* endpoint : endpoints) httpDestroyEndpoint(endpoint);
}

int32_t GetDocumentRootWork(void* argument) {
  auto& record = *static_cast<DocumentRootRecord*>(argument);
  HttpRoute* route = FirstRoute(record.server);
  cchar* directory = route ? httpGetRouteDir(route) : nullptr;
  if (!directory || record.size < 1) return -1;
  return sncopy(record.buffer, record.size, directory, slen(directory)) < 0 ? -1 : 0;
}

int32_t SetDocumentRootWork(void* argument) {
  auto& record = *static_cast<DocumentRootRecord*>(argument);
  HttpRoute* route = FirstRoute(record.server);
  if (!route) return -1;
  httpSetRouteDir(route, record.directory);
  return 0;
}

int32_t GetLogFileWork(void* argument) {
  auto& record = *static_cast<LogFileRecord*>(argument);
  CriticalSectionLock guard(InstanceLock());
  MprFile* file = mprGetLogFile();
  record.enabled = file != nullptr;
  if (!record.buffer || record.size < 1) return 0;
  if (!file) {
    record.buffer[0] = '\0';
    return 0;
  }
  return sncopy(record.buffer, record.size, file->path, slen(file->path)) < 0 ? -1 : 0;
}

int32_t EnableLoggingWork(void* argument) {
  auto& record = *static_cast<LogFileRecord*>(argument);
  CriticalSectionLock guard(InstanceLock());
  MprFile* current = mprGetLogFile();
  if (!record.enable && current) {
    SavedLogFile() = current;
    mprSetLogFile(nullptr);
  } else if (record.enable && !current) {
    mprSetLogFile(SavedLogFile());
  }
  return 0;
}

// Naming the file that is already the log file reopens every log by its path (error and access
// logs), so a host can follow logrotate without holding one more descriptor per call. The file
// must still exist, as for any other path; a standard stream is no file, but the access logs
// beside it are rotated all the same.
int32_t ReopenLogsAt(cchar* path) {
  struct stat info {};
  const bool standardStream = smatch(path, "stdout") || smatch(path, "stderr");
  if (!standardStream && stat(path, &info) != 0) return -1;
  return mprReopenLogs() == 0 ? 0 : -1;
}

int32_t SetLogFileWork(void* argument) {
  auto& record = *static_cast<LogFileRecord*>(argument);
  if (!record.path) return -1;
  if (const MprFile* current = mprGetLogFile(); current && smatch(current->path, record.path)) {
    return ReopenLogsAt(record.path);
  }
  MprFile* file = mprOpenFile(record.path, kLogFileOpenFlags, kLogFilePermissions);
  if (!file) return -1;
  CriticalSectionLock guard(InstanceLock());
  mprSetLogFile(file);
  return 0;
}

int32_t GetEndpointLimitWork(void* argument) {
  auto& record = *static_cast<EndpointRecord*>(argument);
  HttpEndpoint* endpoint = FirstEndpoint(record.server);
  if (!endpoint || !endpoint->limits) return -1;
  return static_cast<int32_t>(EndpointLimit(endpoint).load());
}

int32_t SetEndpointLimitWork(void* argument) {
  auto& record = *static_cast<EndpointRecord*>(argument);
  HttpEndpoint* endpoint = FirstEndpoint(record.server);
  if (!endpoint || !endpoint->limits) return -1;
  EndpointLimit(endpoint).store(record.value);
  return 0;
}

int32_t GetPortWork(void* argument) {
  auto& record = *static_cast<EndpointRecord*>(argument);
  HttpEndpoint* endpoint = FirstEndpoint(record.server);
  return endpoint ? endpoint->port : -1;
}

int32_t SetPortWork(void* argument) {
  auto& record = *static_cast<EndpointRecord*>(argument);
  HttpEndpoint* endpoint = FirstEndpoint(record.server);
  if (!endpoint) return -1;
  httpStopEndpoint(endpoint);
  endpoint->port = record.port;
  return httpStartEndpoint(endpoint);
}

}  // namespace vx::webserver::internal
