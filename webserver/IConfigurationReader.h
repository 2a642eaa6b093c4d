#pragma once
// IConfigurationReader: what a configuration file makes of a server, read by the engine of
// libwebhost.so itself, so that a host needs no engine of its own to check a file or to show
// what a started server listens on.
//
// Every object that GetIWebServer returns is also a reader: a host reaches it with
// dynamic_cast<IConfigurationReader*>(server). The interface travels beside IWebServer and
// leaves its virtual slots as they are.
//
// Threading: as IWebServer. Check needs no running server and starts no worker thread; many
// checks share the one runtime of the process.

#include <cstdint>

namespace vx::webserver {

// Receives a server's description, one call per item, on the caller's thread before the
// reader returns. The texts live only for the call.
class IServerDescriptionSink {
 public:
  virtual void Name(const char* name) = 0;
  // One per endpoint in configuration order; address is empty for every address.
  virtual void Endpoint(const char* address, int32_t port, bool secure) = 0;
  virtual ~IServerDescriptionSink() = default;
};

class IConfigurationReader {
 public:
  // Reads configPath as Start(homeDirectory, configPath, 0) reads it (every directive, TLS
  // context and address) without listening, without opening or creating a log file and
  // without touching the running servers; errors go to the runtime's log (standard error by
  // default), each naming the file and line. 0 with the description given to sink, or -1.
  virtual int32_t Check(const char* homeDirectory, const char* configPath,
                        IServerDescriptionSink* sink) = 0;
  // Gives sink the name and endpoints of this object's running server as they are now (a
  // SetPort shows). 0, or -1 when the object runs no server.
  virtual int32_t Describe(IServerDescriptionSink* sink) = 0;
  virtual ~IConfigurationReader() = default;
};

}  // namespace vx::webserver
