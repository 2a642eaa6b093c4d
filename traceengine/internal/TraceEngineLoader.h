// Finding and connecting the trace engine library.
//
// The engine "vx_traceengine" is looked for first in the trace engine folder (the registry
// value "installDir" of the key "TraceEngine", else the folder "TraceEngine" in the maker's
// shared folder), then by the platform's library search order.
#pragma once

#include <cstdint>

#include "qsa/ErrorStatus.h"
#include "qsa/TaskMemString.h"
#include "qsa/osdep/Path.h"
#include "traceengine/TraceEngineInterfaces.h"
#include "traceengine/internal/LoadSharedLibrary.h"
#include "traceengine/internal/LoadedInterface.h"

namespace vx::traceengine {

inline constexpr char16_t kTraceEngineLibraryName[] = u"vx_traceengine";

// "installDir" of "TraceEngine" as read; when the registry cannot give it, "TraceEngine" in
// GetVXSharedDir() (whose NotFound2 passes through).
vx::qsa::TaskMemWString GetTraceEngineDirectory();

namespace internal {
// Releases the status's texts and marks it with kStatusUnspecifiedFailure.
void ResetLoaderStatus(vx::qsa::ErrorStatus& status);
}  // namespace internal

// Loads `name` from the trace engine folder (unless it is an absolute path) and, when that did
// not succeed, by the platform's search, asking it for interface `interface_id`. Success shows
// as a status code of 0 or more and a filled `loaded`.
template <typename Interface>
void LoadTraceEngineInterface(const vx::qsa::TaskMemWString& name, std::uint32_t interface_id,
                              LoadedInterface<Interface>& loaded, vx::qsa::ErrorStatus& status) {
  internal::ResetLoaderStatus(status);
  bool tried_engine_folder = false;
  if (!vx::qsa::osdep::IsAbsolutePath(name.Data())) {
    LoadSharedLibrary<Interface>(vx::qsa::osdep::JoinPath(GetTraceEngineDirectory(), name),
                                 interface_id, status, loaded);
    tried_engine_folder = true;
  }
  if (!tried_engine_folder || status.code < 0) {
    internal::ResetLoaderStatus(status);
    LoadSharedLibrary<Interface>(name, interface_id, status, loaded);
  }
}

// With `configure` set, first obtains the engine's configuration interface and has it
// re-read its settings; then loads the engine interface into `engine`. The engine interface
// is in `engine` when the status code is 0 or more.
void ConnectTraceEngine(LoadedInterface<ITraceEngine2>& engine, bool configure,
                        vx::qsa::ErrorStatus& status);

}  // namespace vx::traceengine
