#pragma once
// The Appweb instance and its servers, and the configuration language that builds them.
//
// An instance (MaAppweb) holds servers (MaServer); a server holds endpoints and hosts. A server
// is configured from a file by maConfigureServer; the directive table is per instance and
// extended with maAddDirective. A server taken out of appweb->servers whose endpoints have all
// been destroyed is reclaimed by the engine after the current main-queue event; it must not be
// touched afterwards.
//
// Threads: everything here runs on the runtime's main thread.

#include <memory>

#include "appweb/http.h"
#include "appweb/mpr.h"

namespace appweb {
struct AppwebData;
struct ServerData;
struct StateData;
}  // namespace appweb

struct MaServer;
struct MaState;

// A directive handler: key is the directive's name as written, value the rest of the line
// (trimmed, route variables expanded). Returns 0, or a negative MPR_ERR_* code to stop the parse.
typedef int (*MaDirective)(MaState* state, cchar* key, cchar* value);

struct MaAppweb {
  MprList* servers;
  MaServer* defaultServer;
  Http* http;
  std::unique_ptr<appweb::AppwebData> data;

  MaAppweb();
  ~MaAppweb();
  MaAppweb(const MaAppweb&) = delete;
  MaAppweb& operator=(const MaAppweb&) = delete;
};

// name and home are owned by the server and released with mprFree: a caller replacing one gives
// the server a string from sclone and releases the previous one.
struct MaServer {
  char* name;
  char* home;
  MaAppweb* appweb;
  Http* http;
  MprList* endpoints;
  HttpHost* defaultHost;
  std::unique_ptr<appweb::ServerData> data;

  MaServer();
  ~MaServer();
  MaServer(const MaServer&) = delete;
  MaServer& operator=(const MaServer&) = delete;
};

// The parse state handed to directive handlers: the host and route of the enclosing block and
// the position in the file.
struct MaState {
  MaAppweb* appweb;
  MaServer* server;
  HttpHost* host;
  HttpRoute* route;
  cchar* filename;
  int lineNumber;
  std::unique_ptr<appweb::StateData> data;

  MaState();
  ~MaState();
  MaState(const MaState&) = delete;
  MaState& operator=(const MaState&) = delete;
};

// REQUIRES: runs on the runtime's main thread (all functions below).

// A new instance with the core directives; null on failure. Keep it with mprAddRoot.
MaAppweb* maCreateAppweb(void);
// Adds or replaces a directive (names are case-insensitive). 0 or a negative code.
int maAddDirective(MaAppweb* appweb, cchar* name, MaDirective proc);
// Splits str by fmt into the pointers that follow: %S string (char**), %N number (int*),
// %B boolean (bool*), %P path resolved against the server home (char**), %* the rest of the
// line (char**). Outer quotes are removed. Strings stay valid until the handler returns.
// False when str does not match fmt.
bool maTokenize(MaState* state, cchar* str, cchar* fmt, ...);
// A server with a default host and default route, appended to appweb->servers; the first one
// becomes the default server. Null on failure.
MaServer* maCreateServer(MaAppweb* appweb, cchar* name);
// The server of that name in appweb->servers, or null.
MaServer* maLookupServer(MaAppweb* appweb, cchar* name);
int maSetServerHome(MaServer* server, cchar* home);
// Parses configFile (null or "": none) into the server. home (if given) is the directory that
// relative paths resolve against until a Home directive (else the default host's home, the
// server's home, the file's directory), and the server's home when it has none; documents (if
// given) becomes the default route's directory; port > 0 adds an endpoint on ip:port. Negative
// on the first error, which is logged with the file, line and directive; nothing of a failed
// parse is applied to the server's hosts, endpoints, limits or the runtime.
int maConfigureServer(MaServer* server, cchar* configFile, cchar* home, cchar* documents, cchar* ip,
                      int port);
// Starts every endpoint; negative when one cannot listen.
int maStartServer(MaServer* server);
// Stops listening; connections stay.
void maStopServer(MaServer* server);
void maSetDefaultServer(MaAppweb* appweb, MaServer* server);

// Replacing a running server without a moment in which its addresses refuse connections.
// After maReplaceServer(running, replacement), an endpoint of replacement that starts at an
// address where an endpoint of running listens takes that listening socket over instead of
// binding anew (running stops accepting there but keeps the socket until it stops, so another
// process still finds the address in use), and replacement may take running's ServerName. The
// mark lasts until maWithdrawReplacement or until running is stopped and removed.
// 0; MPR_ERR_BAD_ARGS for a null server or a server replacing itself; MPR_ERR_BAD_STATE when
// running already has a replacement.
int maReplaceServer(MaServer* running, MaServer* replacement);
// The server that replaces server (see maReplaceServer), or null.
MaServer* maGetReplacement(MaServer* server);
// For a replacement that failed to start or stops before the server it replaces: that server
// is no longer replaced and accepts again on its own sockets. Nothing when replacement
// replaces no server.
void maWithdrawReplacement(MaServer* replacement);
