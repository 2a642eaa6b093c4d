// LoadSharedLibrary: the generic loader behind the trace engine connection. It loads one
// library by path, asks its "GetInterface" export for an interface by number, and on success
// keeps library and interface together in a LoadedInterface.
#pragma once

#include <cstdint>
#include <optional>

#include "qsa/ErrorStatus.h"
#include "qsa/TaskMemString.h"
#include "qsa/osdep/ReleaseAssert.h"
#include "qsa/osdep/SharedLibrary.h"
#include "traceengine/TraceEngineInterfaces.h"
#include "traceengine/internal/LoadedInterface.h"

namespace vx::traceengine {

// Status codes written by the loader; the engine's own codes pass through unchanged.
inline constexpr std::int32_t kStatusUnspecifiedFailure = static_cast<std::int32_t>(0x80004005u);
inline constexpr std::int32_t kStatusEngineNotFound = static_cast<std::int32_t>(0x8ABC7021u);

namespace internal {

inline constexpr char kLoadSharedLibrarySource[] = "vx/qsa/LoadSharedLibrary";

// One reference on an engine object for the lifetime of the holder.
class ScopedReference {
 public:
  explicit ScopedReference(vx::qsa::IRefCounted* object) noexcept : object_(object) {
    if (object_ != nullptr) object_->AddRef();
  }
  ~ScopedReference() {
    if (object_ != nullptr) object_->Release();
  }
  ScopedReference(const ScopedReference&) = delete;
  ScopedReference& operator=(const ScopedReference&) = delete;

  vx::qsa::IRefCounted* Get() const noexcept { return object_; }

 private:
  vx::qsa::IRefCounted* object_;
};

}  // namespace internal

// Loads `path` and asks it for interface `interface_id`. Outcomes in `status`:
// kStatusEngineNotFound (detail released) when the library does not load or has no
// "GetInterface"; otherwise the code that GetInterface set. When that code is 0 or more and
// the object converts to Interface, `loaded` receives a copy of the library and the interface
// with a reference of its own; an object of another type raises a release assertion and
// leaves `loaded` and the success code as they are. No reference that GetInterface may have
// counted for its caller is ever dropped.
template <typename Interface>
void LoadSharedLibrary(const vx::qsa::TaskMemWString& path, std::uint32_t interface_id,
                       vx::qsa::ErrorStatus& status, LoadedInterface<Interface>& loaded) {
  const vx::qsa::osdep::SharedLibrary library(path, true, false);
  const auto get_interface =
      reinterpret_cast<GetInterfaceFunction>(library.GetFunction(kGetInterfaceName, true));
  if (get_interface == nullptr) {
    status.ReleaseDetail();
    status.code = kStatusEngineNotFound;
    return;
  }

  // The kept reference is taken while the temporary one is held, so that an object that
  // GetInterface handed out without references survives the temporary's release.
  std::optional<internal::ScopedReference> kept;
  {
    vx::qsa::IRefCounted* const result = get_interface(interface_id, &status);
    const internal::ScopedReference temporary(result);
    if (result != nullptr && status.code >= 0) kept.emplace(result);
  }
  if (!kept) return;

  Interface* const interface = dynamic_cast<Interface*>(kept->Get());
  if (interface == nullptr) {
    vx::qsa::osdep::ReleaseAssert(
        "false",
        "if getInterfaceFunc() succeeds, the returned pointer should be castable to the desired "
        "interface",
        internal::kLoadSharedLibrarySource, 283);
    return;
  }
  loaded.Attach(library, interface);
}

}  // namespace vx::traceengine
