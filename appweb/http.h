#pragma once
// The HTTP service: endpoints (listening addresses), hosts (named sites), routes (URL spaces
// with their documents directory and handler), resource limits and connections.
//
// Ownership: a server owns its endpoints and hosts, a host its routes. Connections hold shared
// ownership of the endpoint, host, route and limits they use, so releasing configuration never
// frees memory a request in flight still reads.
//
// Threads: configuration is built and changed on the runtime's main thread. Workers read it
// while serving; the few values the main thread may change while workers serve are read
// race-free: the route directory (httpSetRouteDir) and HttpLimits::receiveBodySize (see below).

#include <cstdint>
#include <memory>

#include "appweb/mpr.h"

namespace appweb {
struct EndpointData;
struct HostData;
struct RouteData;
struct HttpData;
class Connection;
}  // namespace appweb

// TLS settings of an endpoint. Opaque outside the engine.
struct MprSsl;
struct HttpEndpoint;
struct HttpHost;
struct HttpRoute;

// Connection states, in the order a request goes through them.
enum {
  HTTP_STATE_BEGIN = 1,  // waiting for a request: fresh and keep-alive connections
  HTTP_STATE_CONNECTED = 2,
  HTTP_STATE_FIRST = 3,
  HTTP_STATE_PARSED = 4,
  HTTP_STATE_CONTENT = 5,
  HTTP_STATE_READY = 6,
  HTTP_STATE_RUNNING = 7,
  HTTP_STATE_FINALIZED = 8,
  HTTP_STATE_COMPLETE = 9,
};

// A value of HttpLimits meaning "no limit".
#define HTTP_UNLIMITED INT64_MAX

// The one HTTP service of an Appweb instance. connections holds every open HttpConn; it is
// changed under its lock as connections come and go.
struct Http {
  MprList* connections;
  std::unique_ptr<appweb::HttpData> data;

  Http();
  ~Http();
  Http(const Http&) = delete;
  Http& operator=(const Http&) = delete;
};

// One accepted connection. state is written by the connection's worker with
// std::atomic_ref<int>; other threads read it the same way.
struct HttpConn {
  int state = HTTP_STATE_BEGIN;
  HttpEndpoint* endpoint = nullptr;
  // The engine's connection object that this record belongs to (not owned).
  appweb::Connection* impl = nullptr;
};

// Resource limits. Sizes are bytes, times are milliseconds; HTTP_UNLIMITED for none.
// receiveBodySize may be written by the main thread while workers serve: both sides access it
// only through std::atomic_ref<int64_t>. The other limits are fixed once the server starts.
struct HttpLimits {
  alignas(8) int64 receiveBodySize;  // LimitRequestBody
  int64 headerSize;                  // LimitRequestHeader
  int64 headerCount;                 // LimitRequestHeaderLines
  int64 uriSize;                     // LimitUri
  int64 keepAliveMax;                // LimitKeepAlive: requests per connection
  int64 connectionsMax;              // LimitConnections
  int64 clientMax;                   // LimitClients: distinct client addresses
  int64 workerMax;                   // LimitWorkers (0: the runtime's default)
  MprTicks requestTimeout;           // RequestTimeout
  MprTicks inactivityTimeout;        // InactivityTimeout
  MprTicks requestParseTimeout;      // RequestParseTimeout
  int64 rangesMax;                   // LimitRanges: byte ranges honoured in one request

  HttpLimits();
};

// A listening address with the hosts it serves (first = the default host for the address).
// ssl is null for plain HTTP. port may be changed on the main thread while stopped.
struct HttpEndpoint {
  Http* http;
  char* ip;
  int port;
  MprList* hosts;
  HttpLimits* limits;
  MprSsl* ssl;
  std::unique_ptr<appweb::EndpointData> data;

  HttpEndpoint();
  ~HttpEndpoint();
  HttpEndpoint(const HttpEndpoint&) = delete;
  HttpEndpoint& operator=(const HttpEndpoint&) = delete;
};

// A host (the default host of a server or a virtual host). routes: first = the default route.
struct HttpHost {
  char* name;
  char* home;
  MprList* routes;
  std::unique_ptr<appweb::HostData> data;

  HttpHost();
  ~HttpHost();
  HttpHost(const HttpHost&) = delete;
  HttpHost& operator=(const HttpHost&) = delete;
};

// A route: the URL pattern it matches and its documents directory. Read dir through
// httpGetRouteDir on the main thread; workers use the engine's race-free accessor.
struct HttpRoute {
  char* pattern;
  char* dir;
  std::unique_ptr<appweb::RouteData> data;

  HttpRoute();
  ~HttpRoute();
  HttpRoute(const HttpRoute&) = delete;
  HttpRoute& operator=(const HttpRoute&) = delete;
};

// REQUIRES: runs on the runtime's main thread (all functions below).

// Sets the host's home directory (relative configuration paths resolve against it).
void httpSetHostHome(HttpHost* host, cchar* home);
// Sets a route variable, used as ${key} in later directives of the route.
void httpSetRouteVar(HttpRoute* route, cchar* key, cchar* value);
// The route's documents directory (owned by the route), or null.
cchar* httpGetRouteDir(HttpRoute* route);
// Changes the route's documents directory; requests that start afterwards use the new one.
void httpSetRouteDir(HttpRoute* route, cchar* dir);
// Binds and listens at once: 0, or negative with the reason logged.
int httpStartEndpoint(HttpEndpoint* endpoint);
// Closes the listening socket; open connections stay.
void httpStopEndpoint(HttpEndpoint* endpoint);
// Stops the endpoint, closes its connections, removes it from its server and frees it.
void httpDestroyEndpoint(HttpEndpoint* endpoint);
