#include "appweb/http/internal/pipeline/Pipeline.h"

#include "appweb/http/internal/handlers/Handlers.h"
#include "appweb/http/internal/pipeline/Authorize.h"
#include "appweb/http/internal/pipeline/HeaderRules.h"
#include "appweb/http/internal/pipeline/RouteRules.h"
#include "appweb/http/internal/pipeline/SelectRoute.h"
#include "appweb/http/internal/pipeline/Validate.h"
#include "appweb/model/internal/Endpoint.h"
#include "appweb/model/internal/Host.h"
#include "appweb/model/internal/Route.h"

namespace appweb::http {

void RunPipeline(Exchange& x) {
  using Phase = Next (*)(Exchange&);
  static constexpr Phase kPhases[] = {Validate, SelectHostAndRoute, ApplyRouteRules, Authorize,
                                      RunHandler};
  x.Start();
  for (Phase phase : kPhases) {
    if (phase(x) == Next::kAnswered) break;
  }
  ApplyHeaderRules(x);
}

void AnswerRefusal(Exchange& x, int status) {
  x.Start();
  AnswerError(x, status);
  // No route was chosen, but the server-wide Header rules (those of the default host's
  // default route, which every route inherits) still hold.
  const auto& hosts = x.endpoint->data->hosts;
  if (!hosts.empty() && !hosts.front()->data->routes.empty()) {
    x.response.ApplyRules(hosts.front()->data->routes.front()->data->headers);
  }
}

}  // namespace appweb::http
