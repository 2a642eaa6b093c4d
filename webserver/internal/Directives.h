#pragma once
// The configuration directives that libwebhost adds to the Appweb instance:
//   VX.ServerName name   names the server being configured (unique within the instance);
//   VX.AddKDRouteVars    sets KDSERVER_ROOT and KDLOG_ROOT of the current route to the
//                        server's home directory.

#include "appweb/appweb.h"

namespace vx::webserver::internal {

inline constexpr char kServerNameDirective[] = "VX.ServerName";
inline constexpr char kAddKDRouteVarsDirective[] = "VX.AddKDRouteVars";

// REQUIRES: runs on the runtime thread (for all three).
int ServerNameDirective(MaState* state, cchar* key, cchar* value);
int AddKDRouteVarsDirective(MaState* state, cchar* key, cchar* value);

// Registers both directives with a new Appweb instance.
void AddHostDirectives(MaAppweb* appweb);

}  // namespace vx::webserver::internal
