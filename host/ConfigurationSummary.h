#pragma once
// Reads a configuration file with the engine's own parser, without listening: for --check and
// for the status line (the server's name and its HTTP and HTTPS ports).

#include <optional>
#include <string>
#include <vector>

namespace webhost {

struct EndpointSummary {
  std::string address;
  int port = 0;
  bool secure = false;
};

struct ServerSummary {
  std::string name;
  std::vector<EndpointSummary> endpoints;
};

// Parses the file as libwebhost would for a server with the given home, in a runtime of its
// own that is gone again on return. Errors are written to standard error, each naming the file
// and line; the result is then nullopt.
std::optional<ServerSummary> InspectConfiguration(const std::string& configPath,
                                                  const std::string& home);

// The first address of server that a server read before it listens on too: the same port on
// the same address, or on every address. A start of both fails there with "address in use".
// nullopt when there is none. Port 0 (the system's choice) never conflicts.
std::optional<std::string> SharedAddress(const ServerSummary& server,
                                         const std::vector<ServerSummary>& earlier);

}  // namespace webhost
