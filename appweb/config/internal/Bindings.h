#pragma once
// Which endpoints serve which virtual hosts: each <VirtualHost> serves only on the endpoints
// that listen on the addresses its line names. Worked out once the whole file is read (an
// endpoint may be opened after the block that names its address), checked, and applied only
// when the whole configuration is accepted.

#include <memory>
#include <vector>

#include "appweb/appweb.h"

namespace appweb {

struct PlannedHost {
  std::shared_ptr<HttpEndpoint> endpoint;
  std::shared_ptr<HttpHost> host;
};

// The hosts the parse's bindings add to `endpoints` (the server's and the staged ones), in
// the order the blocks were written. Warns, naming the <VirtualHost> line, about a block whose
// address no Listen or ListenSecure opens and about two hosts of one endpoint claiming a name.
// REQUIRES: runs on the main thread.
std::vector<PlannedHost> PlanBindings(MaState* state,
                                      const std::vector<std::shared_ptr<HttpEndpoint>>& endpoints);

// The hosts `endpoint` serves once `plan` is applied: its own, then the planned ones.
std::vector<std::shared_ptr<HttpHost>> PlannedHosts(const HttpEndpoint& endpoint,
                                                    const std::vector<PlannedHost>& plan);

// Adds the planned hosts to their endpoints and tells every host served over HTTPS where.
// REQUIRES: runs on the main thread, before the endpoints serve.
void ApplyBindings(const std::vector<PlannedHost>& plan,
                   const std::vector<std::shared_ptr<HttpEndpoint>>& endpoints);

}  // namespace appweb
