#pragma once
// The work that the web server operations hand to DispatchToRuntime. Each function runs on
// the runtime thread (or on another thread of the runtime) with its record as argument.
//
// Replacement: StartWork remembers the file and home each running server was started from. A
// Start of the same file and home marks the running server as replaced by the new one
// (maReplaceServer) before the new one is configured, which lets the new one carry the
// old one's name and take its listening sockets over; a failed Start, or a Stop of the new
// server while the old one runs, gives them back to the old one.

#include <cstdint>

#include "appweb/appweb.h"
#include "qsa/osdep/CriticalSection.h"

namespace vx::webserver::internal {

// How long Stop waits for a server's connections to go idle, in runtime ticks (ms).
inline constexpr MprTicks kIdleWaitTicks = 3000;

struct StartRecord {
  MaServer** server;  // receives the new server as soon as it exists
  const char* configPath;
  const char* home;
  vx::qsa::osdep::CriticalSection* instanceLock;
  MaAppweb** appweb;
};

struct DocumentRootRecord {
  MaServer* server;
  char* buffer;  // GetDocumentRoot
  int32_t size;
  const char* directory;  // SetDocumentRoot
};

struct LogFileRecord {
  char* buffer;
  int32_t size;
  bool enabled;
  bool enable;       // EnableLogging
  const char* path;  // SetLogFile
};

struct EndpointRecord {
  MaServer* server;
  int32_t value;  // SetEndpointLimit
  uint16_t port;  // SetPort
};

// REQUIRES: runs on a runtime thread (for every function below). The record is the argument.
int32_t StartWork(void* startRecord);
// The argument is the MaServer*. Always 0.
int32_t StopWork(void* server);
// Takes server out of its instance (another server becomes the default one) and destroys its
// endpoints; the engine reclaims the rest at its next safe point.
void RemoveServer(MaServer* server);
int32_t GetDocumentRootWork(void* documentRootRecord);
int32_t SetDocumentRootWork(void* documentRootRecord);
int32_t GetLogFileWork(void* logFileRecord);
int32_t EnableLoggingWork(void* logFileRecord);
int32_t SetLogFileWork(void* logFileRecord);
int32_t GetEndpointLimitWork(void* endpointRecord);
int32_t SetEndpointLimitWork(void* endpointRecord);
int32_t GetPortWork(void* endpointRecord);
int32_t SetPortWork(void* endpointRecord);

}  // namespace vx::webserver::internal
