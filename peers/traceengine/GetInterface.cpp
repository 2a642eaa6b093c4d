// The engine library's one export.
#include <cstdint>
#include <new>

#include "peers/traceengine/EngineObjects.h"
#include "peers/traceengine/TraceEngine.h"
#include "qsa/ErrorStatus.h"
#include "traceengine/TraceEngineInterfaces.h"

namespace {

constexpr std::int32_t kStatusOk = 0;
constexpr std::int32_t kStatusNoInterface = static_cast<std::int32_t>(0x80004002u);
constexpr std::int32_t kStatusOutOfMemory = static_cast<std::int32_t>(0x8007000Eu);
constexpr std::int32_t kStatusFailure = static_cast<std::int32_t>(0x80004005u);

// A null status is accepted; the caller then sees a failure only as the null return value.
void SetCode(vx::qsa::ErrorStatus* status, std::int32_t code) {
  if (status != nullptr) status->code = code;
}

}  // namespace

// Both interfaces are thin fronts over the one core from TraceEngine::Shared(). The status code is
// set on every path, and each front is returned through the interface that was asked for.
extern "C" __attribute__((visibility("default"))) vx::qsa::IRefCounted* GetInterface(
    std::uint32_t interface_id, vx::qsa::ErrorStatus* status) {
  using vx::traceengine::engine::ConfigurationFront;
  using vx::traceengine::engine::TraceEngine;
  using vx::traceengine::engine::TraceEngineFront;
  // The first call may build the core, which allocates and starts a thread, and either step can
  // throw. The handlers turn this into a status code, so that no exception crosses the C entry
  // point: std::bad_alloc gives 0x8007000E, anything else 0x80004005.
  try {
    switch (interface_id) {
      case vx::traceengine::kTraceEngine2InterfaceId: {
        auto* front = new TraceEngineFront(TraceEngine::Shared());
        SetCode(status, kStatusOk);
        return static_cast<vx::traceengine::ITraceEngine2*>(front);
      }
      case vx::traceengine::kTraceEngineConfigurationInterfaceId: {
        auto* front = new ConfigurationFront(TraceEngine::Shared());
        SetCode(status, kStatusOk);
        return static_cast<vx::traceengine::ITraceEngineConfiguration*>(front);
      }
      default:
        SetCode(status, kStatusNoInterface);
        return nullptr;
    }
  } catch (const std::bad_alloc&) {
    SetCode(status, kStatusOutOfMemory);
  } catch (...) {
    SetCode(status, kStatusFailure);
  }
  return nullptr;
}
