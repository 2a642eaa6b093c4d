// Which protocols a host speaks besides HTTP/1.1.

#include <algorithm>
#include <optional>

#include "appweb/config/internal/Directives.h"
#include "appweb/config/internal/State.h"
#include "appweb/config/internal/Values.h"
#include "appweb/model/internal/Host.h"

namespace appweb {
namespace {

bool InsideRoute(const MaState* state) {
  const auto& blocks = state->data->blocks;
  return std::any_of(blocks.begin(), blocks.end(),
                     [](const Block& block) { return block.kind == Block::Kind::kRoute; });
}

// Http2 on|off: HTTP/2 for the host, offered by ALPN on its secure endpoints and taken with
// prior knowledge on its plain ones.
int Http2Directive(MaState* state, cchar*, cchar* value) {
  std::optional<bool> on = ParseBool(value);
  if (!on) return Fail(state, MPR_ERR_BAD_SYNTAX, "expected on or off");
  if (InsideRoute(state)) {
    return Fail(state, MPR_ERR_BAD_STATE, "belongs to a server or a virtual host, not a route");
  }
  HostData& host = *state->host->data;
  host.http2 = *on;
  if (host.ssl) host.ssl->http2 = *on;
  return 0;
}

}  // namespace

void AddProtocolDirectives(MaAppweb* appweb) {
  maAddDirective(appweb, "Http2", Http2Directive);
}

}  // namespace appweb
