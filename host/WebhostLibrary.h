#pragma once
// libwebhost.so, loaded at run time as any host loads it: the two exports and nothing else.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "libwebhost/libwebhost.h"

namespace webhost {

using vx::webserver::IWebServer;

// Releases a server object of the library: the owner of what NewServer returns.
struct ReleaseServer {
  void operator()(IWebServer* server) const { server->Release(); }
};

class WebhostLibrary {
 public:
  // Tries each candidate path in order; nullopt with *error set to the loader's reasons.
  static std::optional<WebhostLibrary> Load(const std::vector<std::string>& candidates,
                                            std::string* error);

  IWebServer* NewServer() const { return getServer_(); }
  void ProvisionDefaultCertificate() const { provision_(); }
  const std::string& path() const { return path_; }

 private:
  struct Closer {
    void operator()(void* handle) const;
  };
  using GetServerFn = IWebServer* (*)();
  using ProvisionFn = void (*)();

  WebhostLibrary(void* handle, std::string path, GetServerFn getServer, ProvisionFn provision)
      : handle_(handle), path_(std::move(path)), getServer_(getServer), provision_(provision) {}

  std::unique_ptr<void, Closer> handle_;
  std::string path_;
  GetServerFn getServer_;
  ProvisionFn provision_;
};

// Where webhost looks for the library: --library / WEBHOST_LIBRARY first, then next to the
// program (installed and build-tree layouts), then the dynamic loader's own search.
std::vector<std::string> LibraryCandidates(const std::optional<std::string>& explicitPath);

// The folder of the program itself, from /proc/self/exe.
std::string ProgramDirectory();

}  // namespace webhost
