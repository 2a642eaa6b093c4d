// LoadedInterface: a loaded library together with one interface obtained from it.
//
// The interface's code lives in the library, so the interface is always released before the
// library's load reference is given back (on destruction and on replacement).
#pragma once

#include "qsa/osdep/SharedLibrary.h"

namespace vx::traceengine {

template <typename Interface>
class LoadedInterface {
 public:
  // Empty: a default SharedLibrary (nothing loaded) and no interface.
  LoadedInterface() = default;
  ~LoadedInterface() {
    if (interface_ != nullptr) interface_->Release();
  }
  LoadedInterface(const LoadedInterface&) = delete;
  LoadedInterface& operator=(const LoadedInterface&) = delete;

  // The interface, holding one reference of this pair; null when none.
  Interface* Get() const noexcept { return interface_; }
  const vx::qsa::osdep::SharedLibrary& GetLibrary() const noexcept { return library_; }

  // Takes a load reference of its own on `library` and a reference on `interface`, which must
  // come from that library; a previous interface is released before its library is let go.
  void Attach(const vx::qsa::osdep::SharedLibrary& library, Interface* interface) {
    // Keeps the previous library loaded until its interface has been released.
    const vx::qsa::osdep::SharedLibrary previous_library(library_);
    library_ = library;
    interface->AddRef();
    Interface* previous = interface_;
    interface_ = interface;
    if (previous != nullptr) previous->Release();
  }

 private:
  vx::qsa::osdep::SharedLibrary library_;
  Interface* interface_ = nullptr;
};

}  // namespace vx::traceengine
