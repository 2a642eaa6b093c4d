#include "servicelocator/internal/ClientState.h"

#include <sys/eventfd.h>

namespace vx::servicelocator {

ClientGlobals& Globals() {
  // Made on first use so that no static initialiser elsewhere can see it unconstructed.
  static ClientGlobals globals;
  return globals;
}

ClientStateSnapshot ReadClientState() {
  ClientGlobals& g = Globals();
  vx::qsa::osdep::CriticalSectionLock guard(g.lock);
  return {g.useCount, g.socketLayerStarted, g.abortHandle.load()};
}

int CurrentAbortHandle() {
  return Globals().abortHandle.load(std::memory_order_acquire);
}

bool SignalAbortHandle() {
  const int handle = CurrentAbortHandle();
  return handle != kInvalidSocket && eventfd_write(handle, 1) == 0;
}

int SocketLayerStartup(std::uint16_t) {
  return 0;
}

int SocketLayerCleanup() {
  return 0;
}

}  // namespace vx::servicelocator
