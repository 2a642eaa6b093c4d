#include "webserver/internal/RuntimeHandle.h"

namespace vx::webserver::internal {
namespace {

vx::qsa::osdep::CriticalSection gRuntimeLock;
Mpr* gRuntime = nullptr;

}  // namespace

vx::qsa::osdep::CriticalSection& RuntimeLock() {
  return gRuntimeLock;
}

Mpr*& RuntimeHandle() {
  return gRuntime;
}

}  // namespace vx::webserver::internal
