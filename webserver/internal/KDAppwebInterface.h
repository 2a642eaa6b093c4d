#pragma once
// KDAppwebInterface: the web server object behind IWebServer (and IConfigurationReader). It
// holds one Appweb server of the shared runtime; every operation that touches Appweb runs on
// the runtime thread through DispatchToRuntime while the object's lock is held.

#include <atomic>
#include <cstdint>
#include <memory>

#include "appweb/appweb.h"
#include "qsa/osdep/CriticalSection.h"
#include "webserver/IConfigurationReader.h"
#include "webserver/IWebServer.h"
#include "webserver/internal/HostState.h"

namespace vx::webserver::internal {

inline constexpr int32_t kConfigPathCapacity = 1024;

class KDAppwebInterface final : public IWebServer, public IConfigurationReader {
 public:
  // Counts the object among the process's web server objects.
  KDAppwebInterface();
  ~KDAppwebInterface() override = default;
  KDAppwebInterface(const KDAppwebInterface&) = delete;
  KDAppwebInterface& operator=(const KDAppwebInterface&) = delete;

  int32_t Start(const char* homeDirectory, const char* configPath, int32_t port) override;
  int32_t Stop() override;
  int32_t Release() override;
  bool IsRunning() override;
  int32_t GetDocumentRoot(char* buffer, int32_t size) override;
  int32_t SetDocumentRoot(const char* directory) override;
  int32_t GetLogFile(char* buffer, int32_t size, bool* enabled) override;
  int32_t EnableLogging(bool enable) override;
  int32_t SetLogFile(const char* path) override;
  int32_t GetEndpointLimit() override;
  int32_t SetEndpointLimit(int32_t value) override;
  uint16_t GetPort() override;
  int32_t SetPort(uint16_t port) override;
  void RegisterWithServiceLocator() override;
  void UnregisterFromServiceLocator() override;
  int32_t Reserved() override;

  // IConfigurationReader, in ConfigurationReading.cpp.
  int32_t Check(const char* homeDirectory, const char* configPath,
                IServerDescriptionSink* sink) override;
  int32_t Describe(IServerDescriptionSink* sink) override;

 private:
  // REQUIRES: lock_ is held.
  void StopStep();

  // Declared first so that the count drops only after everything else is gone.
  [[no_unique_address]] InstanceCountGuard counted_;
  std::atomic<bool> running_{false};
  MaServer* server_ = nullptr;
  std::unique_ptr<char[]> homeDirectory_;
  char configPath_[kConfigPathCapacity] = {};
  int32_t port_ = 0;
  vx::qsa::osdep::CriticalSection lock_;
};

}  // namespace vx::webserver::internal
