#pragma once
// The servers that one webhost process runs: one IWebServer per configuration file.

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/ConfigurationSummary.h"
#include "host/Options.h"
#include "host/WebhostLibrary.h"

namespace webhost {

class ServerSet {
 public:
  ServerSet(const WebhostLibrary& library, const Options& options);
  ~ServerSet();  // stops and releases every server that is still held
  ServerSet(const ServerSet&) = delete;
  ServerSet& operator=(const ServerSet&) = delete;

  // Starts one server per configuration file, applies --port, --docs and --log to the first,
  // and registers the servers unless told not to. On the first failure it says why on err,
  // stops what it started, and returns false.
  bool StartAll(std::ostream& err);

  // SIGHUP: each file is checked first; a file with errors leaves its server running as it
  // was, a good one replaces its server by one started from the file. The new server starts
  // on the old one's listening sockets before the old one stops, so no connection is refused;
  // a new server that cannot start leaves the old one running. Never gives up on the other
  // servers; returns how many servers run on their new configuration.
  size_t ReloadAll(std::ostream& err);

  // SIGUSR1: reopens the runtime's log file at its path, so writing continues in a new file
  // once logrotate has moved the old one away. False, with the reason on err, when it could
  // not be reopened.
  bool ReopenLogs(std::ostream& err);

  // Withdraws, stops and releases every server.
  void StopAll();

  // One line per server: name, HTTP and HTTPS ports, document root (or that it is down).
  void PrintStatus(std::ostream& out) const;

 private:
  using ServerHandle = std::unique_ptr<IWebServer, ReleaseServer>;
  struct Hosted {
    std::string config;
    std::string home;
    ServerSummary summary;
    ServerHandle server;
  };

  // Starts a new server of the file, with the overrides (first) and registration.
  bool StartOne(Hosted& hosted, bool first, std::ostream& err);
  // Starts hosted.server from its file with the overrides (first), without registration, and
  // takes its summary from what the start made.
  bool StartServer(Hosted& hosted, bool first, std::ostream& err);
  bool ReloadOne(Hosted& hosted, bool first, std::ostream& err);
  void Withdraw(IWebServer& server) const;
  bool ApplyOverrides(Hosted& hosted, std::ostream& err);

  const WebhostLibrary& library_;
  const Options& options_;
  std::vector<Hosted> servers_;
};

// The home a server gets: --home when given, else the folder of its configuration file.
std::string ServerHome(const std::optional<std::string>& home, const std::string& config);

}  // namespace webhost
