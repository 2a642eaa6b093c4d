/*
 * Works out which virtual hosts each endpoint serves, then puts the result into effect.
 * PlanBindings matches the bindings gathered from the configuration against the endpoints and
 * warns about those that fit none, without changing an endpoint. PlannedHosts gives the list an
 * endpoint would have under the plan, which lets names claimed twice be reported beforehand.
 * ApplyBindings takes the finished plan, adds the hosts, resets the name index and gives hosts a
 * secure endpoint.
 */
#include "appweb/config/internal/Bindings.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "appweb/config/internal/Parser.h"
#include "appweb/config/internal/State.h"
#include "appweb/model/internal/Endpoint.h"
#include "appweb/model/internal/Host.h"
#include "appweb/model/internal/HostTable.h"

namespace appweb {
namespace {

// Two spellings of one IP address compare equal ("::1" and "0::1"); names compare as text.
bool SameIp(cchar* endpointIp, const std::string& ip) {
  std::string mine = endpointIp ? endpointIp : "";
  if (mine == ip) return true;
  for (int family : {AF_INET, AF_INET6}) {
    unsigned char a[16];
    unsigned char b[16];
    // Both texts must parse in the same family, so a v4 address never equals a v6 one. Only 4
    // bytes are compared for v4, since inet_pton fills no more and the rest is uninitialised.
    if (inet_pton(family, mine.c_str(), a) == 1 && inet_pton(family, ip.c_str(), b) == 1) {
      return std::memcmp(a, b, family == AF_INET ? 4 : 16) == 0;
    }
  }
  return false;
}

bool Bound(const VirtualBinding& binding, const HttpEndpoint& endpoint) {
  bool portMatches = binding.port < 0 || endpoint.port == binding.port;
  bool ipMatches = binding.ip.empty() || SameIp(endpoint.ip, binding.ip);
  return portMatches && ipMatches;
}

void WarnAt(MaState* state, const std::string& file, int line, const std::string& reason) {
  ReportWarningAt(state, "<VirtualHost", file, line, reason);
}

// Brackets keep the port apart from a v6 address: "::1" on 443 prints as [::1]:443, and an empty
// ip on 80 as *:80.
std::string AddressText(const HttpEndpoint& endpoint) {
  std::string ip = endpoint.ip && *endpoint.ip ? endpoint.ip : "*";
  if (ip.find(':') != std::string::npos) ip = "[" + ip + "]";
  return ip + ":" + std::to_string(endpoint.port);
}

std::string HostText(const HttpHost& host) {
  const HostData& data = *host.data;
  if (data.originFile.empty()) return "the server's own host";
  return "the host at " + data.originFile + ":" + std::to_string(data.originLine);
}

// Where a name is claimed twice on one endpoint, the later host never gets it.
void WarnAboutDuplicates(MaState* state, const HttpEndpoint& endpoint,
                         const std::vector<std::shared_ptr<HttpHost>>& hosts) {
  HostTable table(hosts);
  for (const HostTable::Claim& claim : table.duplicates()) {
    const HostData& loser = *claim.loser->data;
    WarnAt(state, loser.originFile, loser.originLine,
           "the name \"" + claim.name + "\" on " + AddressText(endpoint) + " belongs to " +
               HostText(*claim.holder) + "; this host never gets it there");
  }
}

}  // namespace

std::vector<PlannedHost> PlanBindings(MaState* state,
                                      const std::vector<std::shared_ptr<HttpEndpoint>>& endpoints) {
  std::vector<PlannedHost> plan;
  for (const VirtualBinding& binding : state->data->bindings) {
    bool anywhere = false;
    for (const auto& endpoint : endpoints) {
      if (!Bound(binding, *endpoint)) continue;
      anywhere = true;
      plan.push_back({endpoint, binding.host});
    }
    // A binding recorded as "*" asked for no particular address, so there is no wrong one to
    // report.
    if (!anywhere && binding.address != "*") {
      WarnAt(state, binding.file, binding.line,
             "no Listen or ListenSecure opens " + binding.address +
                 ": the virtual host serves nothing there");
    }
  }
  for (const auto& endpoint : endpoints) {
    WarnAboutDuplicates(state, *endpoint, PlannedHosts(*endpoint, plan));
  }
  return plan;
}

std::vector<std::shared_ptr<HttpHost>> PlannedHosts(const HttpEndpoint& endpoint,
                                                    const std::vector<PlannedHost>& plan) {
  std::vector<std::shared_ptr<HttpHost>> hosts = endpoint.data->hosts;
  for (const PlannedHost& planned : plan) {
    if (planned.endpoint.get() != &endpoint) continue;
    if (std::find(hosts.begin(), hosts.end(), planned.host) == hosts.end()) {
      hosts.push_back(planned.host);
    }
  }
  return hosts;
}

void ApplyBindings(const std::vector<PlannedHost>& plan,
                   const std::vector<std::shared_ptr<HttpEndpoint>>& endpoints) {
  for (const PlannedHost& planned : plan) AddHost(planned.endpoint.get(), planned.host);
  for (const auto& endpoint : endpoints) {
    // Names may have changed since the endpoint first indexed them (ServerName after Listen).
    endpoint->data->hostTable.Reset();
    if (!endpoint->ssl) continue;
    for (const auto& host : endpoint->data->hosts) {
      // The first secure endpoint found is kept while it is alive, and later ones do not replace
      // it. The reference is weak, so a host does not keep its endpoint alive.
      if (host->data->secureEndpoint.expired()) host->data->secureEndpoint = endpoint;
    }
  }
}

}  // namespace appweb
