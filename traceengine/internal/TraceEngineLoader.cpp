/*
 * Locates the engine's folder and connects a logger to the engine library, optionally after a
 * settings refresh. ConnectTraceEngine goes through LoadTraceEngineInterface once per interface,
 * and that template calls the other two functions here for the folder and for a fresh status.
 */
#include "traceengine/internal/TraceEngineLoader.h"

#include "qsa/Exception.h"
#include "qsa/osdep/KnownFolders.h"
#include "qsa/osdep/RegKey.h"

namespace vx::traceengine {

vx::qsa::TaskMemWString GetTraceEngineDirectory() {
  try {
    const vx::qsa::osdep::RegKey key(u"TraceEngine");
    // A missing key and an unreadable value both throw and end in the same fallback, which lies
    // outside the try so that its own exceptions reach the caller.
    return key.ReadString(u"installDir");
  } catch (const vx::qsa::exception::Exception&) {
  }
  return vx::qsa::osdep::JoinPath(vx::qsa::osdep::GetVXSharedDir(), u"TraceEngine");
}

namespace internal {
// Runs before each load attempt, so the second attempt's status carries no texts from the first.
void ResetLoaderStatus(vx::qsa::ErrorStatus& status) {
  status.ReleaseDetail();
  status.ReleaseFurtherTexts();
  status.code = kStatusUnspecifiedFailure;
}
}  // namespace internal

void ConnectTraceEngine(LoadedInterface<ITraceEngine2>& engine, bool configure,
                        vx::qsa::ErrorStatus& status) {
  // Lives until the function returns, so the library stays loaded between the refresh and the
  // loading of the engine interface.
  LoadedInterface<ITraceEngineConfiguration> configuration;
  if (configure) {
    // A separate status keeps a failed refresh from showing in the caller's result; the engine is
    // loaded regardless.
    vx::qsa::ErrorStatus configuration_status;
    LoadTraceEngineInterface(kTraceEngineLibraryName, kTraceEngineConfigurationInterfaceId,
                             configuration, configuration_status);
    if (configuration_status.code >= 0 && configuration.Get() != nullptr) {
      configuration.Get()->Refresh();
    }
  }
  LoadTraceEngineInterface(kTraceEngineLibraryName, kTraceEngine2InterfaceId, engine, status);
}

}  // namespace vx::traceengine
