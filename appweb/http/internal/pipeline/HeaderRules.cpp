/*
 * Applies the chosen route's header rules to the response, or does nothing when there is no route.
 */
#include "appweb/http/internal/pipeline/HeaderRules.h"

#include "appweb/model/internal/Route.h"

namespace appweb::http {

void ApplyHeaderRules(Exchange& x) {
  if (x.route) x.response.ApplyRules(x.route->data->headers);
}

}  // namespace appweb::http
