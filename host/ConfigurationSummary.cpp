#include "host/ConfigurationSummary.h"

#include <filesystem>
#include <iostream>
#include <memory>

#include "appweb/appweb.h"
#include "appweb/config/Check.h"
#include "appweb/mpr.h"
#include "webserver/internal/Directives.h"

namespace webhost {
namespace {

// A runtime of webhost's own copy of the engine (libwebhost.so has its own), alive for one
// inspection. The calling thread is its main thread.
class InspectionRuntime {
 public:
  InspectionRuntime() : mpr_(mprCreate(0, nullptr, MPR_USER_EVENTS_THREAD)) {
    if (mpr_ != nullptr && mprStart() < 0) {
      mprDestroy(1);
      mpr_ = nullptr;
    }
  }
  ~InspectionRuntime() {
    if (mpr_ != nullptr) mprDestroy(1);
  }
  InspectionRuntime(const InspectionRuntime&) = delete;
  InspectionRuntime& operator=(const InspectionRuntime&) = delete;

  bool ok() const { return mpr_ != nullptr; }

 private:
  Mpr* mpr_;
};

bool EveryAddress(const std::string& address) {
  return address.empty() || address == "*" || address == "0.0.0.0" || address == "::";
}

bool Overlap(const EndpointSummary& a, const EndpointSummary& b) {
  if (a.port == 0 || a.port != b.port) return false;
  return a.address == b.address || EveryAddress(a.address) || EveryAddress(b.address);
}

std::string AddressText(const EndpointSummary& endpoint) {
  const bool v6 = endpoint.address.find(':') != std::string::npos;
  const std::string host = endpoint.address.empty() ? "*" : endpoint.address;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(endpoint.port);
}

struct FreeString {
  void operator()(char* text) const { mprFree(text); }
};

}  // namespace

std::optional<ServerSummary> InspectConfiguration(const std::string& configFile,
                                                  const std::string& home) {
  // Absolute, as the library is given it: messages then name the same paths a start names.
  const std::string configPath = std::filesystem::absolute(configFile).lexically_normal().string();
  InspectionRuntime runtime;
  if (!runtime.ok()) {
    std::cerr << "webhost: cannot create the web server runtime to read " << configPath << "\n";
    return std::nullopt;
  }
  MaAppweb* appweb = maCreateAppweb();
  if (appweb == nullptr) return std::nullopt;
  mprAddRoot(appweb);
  // The same directives that libwebhost teaches its instance, so the file reads as it will
  // when the library starts it.
  vx::webserver::internal::AddHostDirectives(appweb);

  MaServer* server = maCreateServer(appweb, "default");
  if (server == nullptr) return std::nullopt;
  maSetServerHome(server, home.c_str());
  const std::unique_ptr<char, FreeString> dir(mprGetPathDir(configPath.c_str()));
  httpSetHostHome(server->defaultHost, dir.get());
  // A check: the log files are tried, never created.
  if (appweb::checkServerConfiguration(server, configPath.c_str(), dir.get()) < 0) {
    return std::nullopt;
  }

  ServerSummary summary;
  summary.name = server->name != nullptr ? server->name : "";
  int next = 0;
  while (auto* endpoint = static_cast<HttpEndpoint*>(mprGetNextItem(server->endpoints, &next))) {
    summary.endpoints.push_back(
        {endpoint->ip != nullptr ? endpoint->ip : "", endpoint->port, endpoint->ssl != nullptr});
  }
  return summary;
}

std::optional<std::string> SharedAddress(const ServerSummary& server,
                                         const std::vector<ServerSummary>& earlier) {
  for (const auto& mine : server.endpoints) {
    for (const auto& other : earlier) {
      for (const auto& theirs : other.endpoints) {
        if (Overlap(mine, theirs)) {
          return AddressText(mine) + " (\"" + other.name + "\" listens on " + AddressText(theirs) +
                 ")";
        }
      }
    }
  }
  return std::nullopt;
}

}  // namespace webhost
