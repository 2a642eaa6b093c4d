// maConfigureServer: parse into a staged copy of the server's configuration, then apply it.
// CheckServerConfiguration: the same, trying the log files instead of opening them.

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "appweb/config/Check.h"

#include <fcntl.h>
#include <unistd.h>

#include "appweb/appweb.h"
#include "appweb/config/internal/Bindings.h"
#include "appweb/config/internal/Directives.h"
#include "appweb/config/internal/Parser.h"
#include "appweb/config/internal/SecureHosts.h"
#include "appweb/config/internal/State.h"
#include "appweb/model/internal/Appweb.h"
#include "appweb/model/internal/Endpoint.h"
#include "appweb/model/internal/Host.h"
#include "appweb/model/internal/Route.h"
#include "appweb/runtime/internal/AccessLog.h"
#include "appweb/runtime/internal/Log.h"
#include "appweb/runtime/internal/Runtime.h"

namespace appweb {
namespace {

// Routes copied from the live default host still point at the live limits; the staged ones
// must use the staged limits.
void RebaseLimits(HttpHost* host, const std::shared_ptr<HttpLimits>& from,
                  const std::shared_ptr<HttpLimits>& to) {
  for (const auto& route : host->data->routes) {
    if (route->data->limits == from) route->data->limits = to;
  }
}

void Stage(MaState* state, MaServer* server) {
  StateData& data = *state->data;
  data.limits = std::make_shared<HttpLimits>(*server->data->limits);
  auto host = CopyHost(*server->defaultHost, server->defaultHost->name);
  RebaseLimits(host.get(), server->data->limits, data.limits);
  DefaultRoute(host.get())->data->ownsLimits = true;
  data.hosts.push_back(std::move(host));
  state->appweb = server->appweb;
  state->server = server;
  state->host = data.hosts.front().get();
  state->route = DefaultRoute(state->host);
}

// A server without any endpoint starts, but serves nobody: say so, naming the file.
void WarnIfListeningNowhere(MaState* state, MaServer* server, int port) {
  StateData& data = *state->data;
  if (port > 0 || !data.endpoints.empty() || !server->data->endpoints.empty()) return;
  if (data.filenames.empty()) return;
  state->filename = data.filenames.front().c_str();
  state->lineNumber = 0;
  ReportWarning(state, "the server listens nowhere (no Listen or ListenSecure)");
  state->filename = nullptr;
}

// Whether a start could open path for appending, without creating, truncating or keeping it:
// an existing file must open for writing, a missing one needs a folder it can be made in.
// 0, or the errno of the failure.
int ProbeLogFile(const std::string& path) {
  if (path == "stdout" || path == "stderr") return 0;
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    return 0;
  }
  if (errno != ENOENT) return errno;
  std::string folder = std::filesystem::path(path).parent_path().string();
  if (access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) == 0) return 0;
  return errno;
}

int ReportUnopenable(MaState* state, const char* directive, const std::string& file, int line,
                     const std::string& path, int error) {
  state->data->directive = directive;
  state->filename = file.c_str();
  state->lineNumber = line;
  return ReportError(state, MPR_ERR_CANT_OPEN,
                     "cannot open \"" + path + "\": " + std::strerror(error));
}

int ProbeLogFiles(MaState* state) {
  StateData& data = *state->data;
  for (const AccessLogConfig& config : data.accessLogs) {
    if (int error = ProbeLogFile(config.log->path()); error != 0)
      return ReportUnopenable(state, "AccessLog", config.file, config.line, config.log->path(),
                              error);
  }
  if (data.errorLog) {
    if (int error = ProbeLogFile(data.errorLog->path); error != 0)
      return ReportUnopenable(state, "ErrorLog", data.errorLog->file, data.errorLog->line,
                              data.errorLog->path, error);
  }
  return 0;
}

int OpenLogFiles(MaState* state) {
  StateData& data = *state->data;
  // Before the error log: a failure must still reach the log the file was parsed with.
  if (int result = OpenAccessLogs(state); result < 0) return result;
  if (data.errorLog) {
    cchar* path = data.errorLog->path.c_str();
    if (OpenErrorLog(path, data.errorLog->anew, data.errorLog->rotation) < 0) {
      data.directive = "ErrorLog";
      state->filename = data.errorLog->file.c_str();
      state->lineNumber = data.errorLog->line;
      return ReportError(state, MPR_ERR_CANT_OPEN,
                         std::string("cannot open \"") + path + "\": " + std::strerror(errno));
    }
    SetLogLevel(data.errorLog->level);
  }
  return 0;
}

int Commit(MaState* state, MaServer* server, const std::vector<PlannedHost>& plan,
           const std::vector<std::shared_ptr<HttpEndpoint>>& all) {
  StateData& data = *state->data;
  if (int result = data.checkOnly ? ProbeLogFiles(state) : OpenLogFiles(state); result < 0)
    return result;
  ApplyBindings(plan, all);
  server->data->limits = data.limits;
  server->defaultHost = data.hosts.front().get();
  server->data->hosts.front() = data.hosts.front();
  server->data->hosts.insert(server->data->hosts.end(), data.hosts.begin() + 1, data.hosts.end());
  for (auto& endpoint : data.endpoints) {
    endpoint->data->server = server;
    mprAddItem(server->endpoints, endpoint.get());
    server->data->endpoints.push_back(std::move(endpoint));
  }
  if (data.workers && !data.checkOnly) {
    if (Runtime* runtime = Runtime::get()) runtime->SetWorkerCount(*data.workers);
  }
  return 0;
}

int Configure(MaServer* server, cchar* configFile, cchar* home, cchar* documents, cchar* ip,
              int port, bool checkOnly) {
  if (!server || !server->appweb || !server->defaultHost) return MPR_ERR_BAD_ARGS;
  MaState state;
  appweb::Stage(&state, server);
  appweb::StateData& data = *state.data;
  data.checkOnly = checkOnly;
  bool haveFile = configFile && *configFile;
  data.base = [&]() -> std::string {
    if (home && *home) return home;
    if (state.host->home) return state.host->home;
    if (server->home) return server->home;
    if (!haveFile) return std::string(1, '.');
    char* dir = mprGetPathDir(configFile);
    std::string text = dir ? dir : ".";
    mprFree(dir);
    return text;
  }();
  // The server's home changes while the parse runs (Home, and host directives read it there);
  // a failed parse puts the previous one back.
  std::optional<std::string> previousHome;
  if (server->home) previousHome = server->home;
  auto failed = [&](int result) {
    char* changed = server->home;
    server->home = previousHome ? sclone(previousHome->c_str()) : nullptr;
    mprFree(changed);
    return result;
  };
  if (home && *home && !server->home) maSetServerHome(server, home);
  if (documents && *documents)
    httpSetRouteDir(state.route, appweb::ResolvePath(&state, documents).c_str());
  if (haveFile) {
    // A relative file name is the caller's, relative to the working directory, while the parse
    // resolves names against the home: hand it over absolute.
    std::error_code ignored;
    std::string file = std::filesystem::absolute(configFile, ignored).string();
    if (int result = appweb::ParseFile(&state, file.empty() ? configFile : file); result < 0)
      return failed(result);
  }
  if (port > 0) {
    auto endpoint =
        appweb::MakeEndpoint(server->appweb->data->http, ip ? ip : "", port, data.limits, nullptr);
    endpoint->data->origin = "maConfigureServer";
    appweb::AddHost(endpoint.get(), data.hosts.front());
    data.endpoints.push_back(std::move(endpoint));
  }
  std::vector<std::shared_ptr<HttpEndpoint>> all = server->data->endpoints;
  all.insert(all.end(), data.endpoints.begin(), data.endpoints.end());
  auto plan = appweb::PlanBindings(&state, all);
  if (int result = appweb::BuildSecureContexts(&state, plan); result < 0) return failed(result);
  appweb::WarnIfListeningNowhere(&state, server, port);
  if (int result = appweb::Commit(&state, server, plan, all); result < 0) return failed(result);
  appweb::FinishAuthorization(server);
  return 0;
}

}  // namespace

int CheckServerConfiguration(MaServer* server, cchar* configFile, cchar* home) {
  return Configure(server, configFile, home, nullptr, nullptr, 0, true);
}

}  // namespace appweb

int maConfigureServer(MaServer* server, cchar* configFile, cchar* home, cchar* documents, cchar* ip,
                      int port) {
  appweb::FailureReport report;
  int result = appweb::Configure(server, configFile, home, documents, ip, port, false);
  return result < 0 ? report.FailWith(result) : result;
}
