#pragma once
// The core directive set, registered per instance by family.

#include <string_view>

#include "appweb/appweb.h"

namespace appweb {

// REQUIRES: runs on the main thread (all registrations).
void addCoreDirectives(MaAppweb* appweb);
void addServerDirectives(MaAppweb* appweb);
void addRouteDirectives(MaAppweb* appweb);
void addLimitDirectives(MaAppweb* appweb);
void addTlsDirectives(MaAppweb* appweb);
void addLogDirectives(MaAppweb* appweb);
void addContentDirectives(MaAppweb* appweb);
void addAuthDirectives(MaAppweb* appweb);
void addProtocolDirectives(MaAppweb* appweb);

// Once a configuration is committed: warns about Basic authentication reachable over plain
// HTTP without Require secure.
// REQUIRES: runs on the main thread.
void finishAuthorization(MaServer* server);

// Opens the access logs the parse defined; fails naming the first one that cannot be opened.
// REQUIRES: runs on the main thread, once the whole parse succeeded.
int openAccessLogs(MaState* state);

// True for the modules compiled into the engine (LoadModule accepts them, <If> sees them).
bool isBuiltInModule(std::string_view name);

}  // namespace appweb
