#include "appweb/http/internal/pipeline/Authorize.h"

namespace appweb::http {

// No authorization is configured yet: every request passes.
Next Authorize(Exchange&) {
  return Next::kContinue;
}

}  // namespace appweb::http
