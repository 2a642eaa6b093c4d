#pragma once
// IWebServer: one embedded HTTP/HTTPS server hosted by libwebhost.
//
// A host obtains an object with GetIWebServer (libwebhost/libwebhost.h), calls its operations
// from any of its threads and disposes of it with Release. The virtual slot order is the binary
// interface between the library and its host and never changes.
//
// Threading: every operation may be called from any thread. Operations on one object's server
// run one at a time; operations of different objects run concurrently. Do not call an object
// after, or concurrently with, its Release.
//
// Results: 0 is success and -1 the general failure, with the exceptions documented below.

#include <cstdint>

namespace vx::webserver {

class IWebServer {
 public:
  // Brings up the shared runtime if needed, creates a server, configures it from the
  // configuration file and starts it. A null configPath reuses the path of the last Start that
  // gave one; an empty one starts a bare server. `port` is only recorded when configPath is
  // null. 0 on success (also when already running), -1 on failure.
  // A Start of the configuration file and home that another running object of this process
  // serves replaces that object: the new server may carry its server name and takes over the
  // listening sockets of the addresses both listen on (another process or another server still
  // finds them in use), so a host can start the new object, then Stop the old one, without a
  // moment in which a connection is refused. A replacement that fails, or stops before the old
  // object, hands the sockets back.
  virtual int32_t Start(const char* homeDirectory, const char* configPath, int32_t port) = 0;

  // Stops the server, waits up to 3 s for its connections to go idle and removes it. Always 0.
  virtual int32_t Stop() = 0;

  // Stops a running server and destroys the object; the last Release also ends the shared
  // runtime. Always 0. The object no longer exists afterwards.
  virtual int32_t Release() = 0;

  // True from a successful Start to the next Stop. Takes no lock.
  virtual bool IsRunning() = 0;

  // Copies the documents directory of the first route into buffer. 1 when buffer is null
  // (nothing else is done), 0 on success, -1 when there is no server or route, no runtime, or
  // the text and its terminator do not fit into size.
  virtual int32_t GetDocumentRoot(char* buffer, int32_t size) = 0;

  // Sets the documents directory of the first route. 0 also when there is no server; -1 when
  // there is no route or no runtime.
  virtual int32_t SetDocumentRoot(const char* directory) = 0;

  // Process-wide: copies the path of the runtime's log file into buffer (empty when logging is
  // off) and stores whether logging is on into *enabled. Either pointer may be null. -1 when
  // the path does not fit or there is no runtime.
  virtual int32_t GetLogFile(char* buffer, int32_t size, bool* enabled) = 0;

  // Process-wide: false switches logging off and keeps the log file; true puts the kept log
  // file back when logging is off. -1 only when there is no runtime.
  virtual int32_t EnableLogging(bool enable) = 0;

  // Process-wide: makes the existing file at path the runtime's log file (appending).
  // -1 when it cannot be opened or there is no runtime.
  virtual int32_t SetLogFile(const char* path) = 0;

  // The request body limit of the first endpoint, as its low 32 bits. 0 without a server,
  // -1 without an endpoint, -35 without a runtime.
  virtual int32_t GetEndpointLimit() = 0;

  // Sets the request body limit of the first endpoint. 0 also without a server.
  virtual int32_t SetEndpointLimit(int32_t value) = 0;

  // The port of the first endpoint. 0 without a server, 65535 without an endpoint, 65501
  // without a runtime.
  virtual uint16_t GetPort() = 0;

  // Moves the first endpoint to port. 0 on success or without a server; the engine's negative
  // result when it cannot listen there (the endpoint stays stopped with the new port), -1
  // without an endpoint, -35 without a runtime.
  virtual int32_t SetPort(uint16_t port) = 0;

  // Publishes the ports of the first HTTP and the first HTTPS endpoint at the Service Locator
  // under the server's name. Outcomes are written to the runtime's log only.
  virtual void RegisterWithServiceLocator() = 0;

  // Deletes the server's entries at the Service Locator. Outcomes go to the log only.
  virtual void UnregisterFromServiceLocator() = 0;

  // Does nothing. Always 0.
  virtual int32_t Reserved() = 0;

  // Destroys the object without stopping its server or ending the runtime; use Release.
  virtual ~IWebServer() = default;
};

}  // namespace vx::webserver
