#include "appweb/http/internal/pipeline/Pipeline.h"

#include "appweb/http/internal/pipeline/Handlers.h"

namespace appweb::http {

void RunPipeline(Exchange& x) {
  using Phase = Next (*)(Exchange&);
  static constexpr Phase kPhases[] = {Validate, SelectHostAndRoute, ApplyRouteRules, Authorize,
                                      RunHandler};
  x.Clear();
  for (Phase phase : kPhases) {
    if (phase(x) == Next::kAnswered) break;
  }
  ApplyHeaderRules(x);
}

void AnswerRefusal(Exchange& x, int status) {
  x.Clear();
  AnswerError(x, status);
}

// No authorization is configured yet: every request passes.
Next Authorize(Exchange&) {
  return Next::kContinue;
}

void ApplyHeaderRules(Exchange& x) {
  if (x.route) x.response.ApplyRules(x.route->data->headers);
}

// The access-log writer plugs in here.
void LogAccess(const Exchange&) {}

}  // namespace appweb::http
