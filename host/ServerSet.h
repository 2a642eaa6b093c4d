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

  // SIGHUP: every server is withdrawn, stopped and started again from its file.
  bool RestartAll(std::ostream& err);

  // Withdraws, stops and releases every server.
  void StopAll();

  // One line per server: name, HTTP and HTTPS ports, document root.
  void PrintStatus(std::ostream& out) const;

 private:
  struct ReleaseServer {
    void operator()(IWebServer* server) const { server->Release(); }
  };
  struct Hosted {
    std::string config;
    std::string home;
    ServerSummary summary;
    std::unique_ptr<IWebServer, ReleaseServer> server;
  };

  bool StartOne(Hosted& hosted, bool first, std::ostream& err);
  bool ApplyOverrides(Hosted& hosted, std::ostream& err);

  const WebhostLibrary& library_;
  const Options& options_;
  std::vector<Hosted> servers_;
};

// The home a server gets: --home when given, else the folder of its configuration file.
std::string ServerHome(const std::optional<std::string>& home, const std::string& config);

}  // namespace webhost
