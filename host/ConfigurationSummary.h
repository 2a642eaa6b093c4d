#pragma once
// What a configuration file makes of a server (its name and its HTTP and HTTPS endpoints),
// read by the engine of the loaded libwebhost.so: for --check, for the check before a reload
// and for the status line. webhost has no engine of its own.

#include <optional>
#include <string>
#include <vector>

#include "webserver/IConfigurationReader.h"
#include "webserver/IWebServer.h"

namespace webhost {

using vx::webserver::IConfigurationReader;
using vx::webserver::IWebServer;

struct EndpointSummary {
  std::string address;
  int port = 0;
  bool secure = false;
};

struct ServerSummary {
  std::string name;
  std::vector<EndpointSummary> endpoints;
};

// The configuration reader of a server object of the library; null for a library without one.
IConfigurationReader* ReaderOf(IWebServer& server);

// Reads the file as a start of a server with the given home would, listening nowhere. Errors
// are written to standard error, each naming the file and line; the result is then nullopt.
std::optional<ServerSummary> InspectConfiguration(IConfigurationReader& reader,
                                                  const std::string& configPath,
                                                  const std::string& home);

// What the running server of this object listens on now; nullopt when it runs none.
std::optional<ServerSummary> DescribeServer(IWebServer& server);

// The first address of server that a server read before it listens on too: the same port on
// the same address, or on every address. A start of both fails there with "address in use".
// nullopt when there is none. Port 0 (the system's choice) never conflicts.
std::optional<std::string> SharedAddress(const ServerSummary& server,
                                         const std::vector<ServerSummary>& earlier);

}  // namespace webhost
