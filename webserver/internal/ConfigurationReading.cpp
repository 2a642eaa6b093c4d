// KDAppwebInterface as an IConfigurationReader: checks and descriptions run on the runtime
// thread; the sink hears of the result on the caller's thread, after the work is done.
#include "webserver/internal/ConfigurationWork.h"
#include "webserver/internal/DispatchToRuntime.h"
#include "webserver/internal/KDAppwebInterface.h"
#include "webserver/internal/Runtime.h"

namespace vx::webserver::internal {
namespace {

using vx::qsa::osdep::CriticalSectionLock;

constexpr int32_t kFailed = -1;

void Tell(const ServerDescription& description, IServerDescriptionSink& sink) {
  sink.Name(description.name.c_str());
  for (const auto& endpoint : description.endpoints) {
    sink.Endpoint(endpoint.address.c_str(), endpoint.port, endpoint.secure);
  }
}

}  // namespace

int32_t KDAppwebInterface::Check(const char* homeDirectory, const char* configPath,
                                 IServerDescriptionSink* sink) {
  if (!homeDirectory || !configPath || configPath[0] == '\0') return kFailed;
  if (BringUpRuntime() < 0) return kFailed;
  ServerDescription description;
  CheckRecord record{configPath, homeDirectory, &InstanceLock(), &CheckInstance(), &description};
  if (DispatchToRuntime(CheckWork, &record) < 0) return kFailed;
  if (sink) Tell(description, *sink);
  return 0;
}

int32_t KDAppwebInterface::Describe(IServerDescriptionSink* sink) {
  CriticalSectionLock guard(lock_);
  if (!server_ || !running_) return kFailed;
  ServerDescription description;
  DescribeRecord record{server_, &description};
  if (DispatchToRuntime(DescribeWork, &record) < 0) return kFailed;
  if (sink) Tell(description, *sink);
  return 0;
}

}  // namespace vx::webserver::internal
