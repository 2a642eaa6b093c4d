/*
 * Implements the two host directives, which the engine calls while it parses a configuration file,
 * and registers them with an instance. The handlers act on the server and route in the parser
 * state, and a negative result reports the directive as failed.
 */
#include "webserver/internal/Directives.h"

namespace vx::webserver::internal {

int ServerNameDirective(MaState* state, cchar*, cchar* value) {
  char* name = nullptr;
  if (!maTokenize(state, value, "%S", &name)) return MPR_ERR_BAD_SYNTAX;
  // Naming the server as it is already called is accepted, because the lookup then finds
  // state->server itself.
  MaServer* existing = maLookupServer(state->appweb, name);
  // The server being replaced keeps its name until it has drained and stopped.
  if (existing && existing != state->server && maGetReplacement(existing) != state->server) {
    mprError("Server named \"%s\" already exists in this Appweb instance", name);
    return MPR_ERR_BAD_SYNTAX;
  }
  char* previous = state->server->name;
  state->server->name = sclone(name);
  mprFree(previous);
  return 0;
}

int AddKDRouteVarsDirective(MaState* state, cchar*, cchar*) {
  // The home must be set before parsing starts, as CheckWork does with maSetServerHome.
  cchar* home = state->server ? state->server->home : nullptr;
  if (!home) {
    mprError("Could not get Korvid server paths");
    return MPR_ERR_BAD_STATE;
  }
  httpSetRouteVar(state->route, "KDSERVER_ROOT", home);
  httpSetRouteVar(state->route, "KDLOG_ROOT", home);
  return 0;
}

void AddHostDirectives(MaAppweb* appweb) {
  maAddDirective(appweb, kServerNameDirective, ServerNameDirective);
  maAddDirective(appweb, kAddKDRouteVarsDirective, AddKDRouteVarsDirective);
}

}  // namespace vx::webserver::internal
