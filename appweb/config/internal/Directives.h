#pragma once
// The core directive set, registered per instance by family.

#include <string_view>

#include "appweb/appweb.h"

namespace appweb {

// REQUIRES: runs on the main thread (all registrations).
void AddCoreDirectives(MaAppweb* appweb);
void AddServerDirectives(MaAppweb* appweb);
void AddRouteDirectives(MaAppweb* appweb);
void AddLimitDirectives(MaAppweb* appweb);
void AddTlsDirectives(MaAppweb* appweb);
void AddLogDirectives(MaAppweb* appweb);
void AddContentDirectives(MaAppweb* appweb);
void AddAuthDirectives(MaAppweb* appweb);
void AddProtocolDirectives(MaAppweb* appweb);

// Once a configuration is committed: warns about Basic authentication reachable over plain
// HTTP without Require secure.
// REQUIRES: runs on the main thread.
void FinishAuthorization(MaServer* server);

// Opens the access logs the parse defined; fails naming the first one that cannot be opened.
// REQUIRES: runs on the main thread, once the whole parse succeeded.
int OpenAccessLogs(MaState* state);

// True for the modules compiled into the engine (LoadModule accepts them, <If> sees them).
bool IsBuiltInModule(std::string_view name);

}  // namespace appweb
