#pragma once

// The process-wide state of the Service Locator client, its limits, and the socket-layer calls
// that bracket its use. Readable here so that tests can watch the use-count rules. The socket
// operations (ClientSocket.h) build on these; nothing here uses them.

#include <atomic>
#include <cstdint>

#include "qsa/osdep/CriticalSection.h"

namespace vx::servicelocator {

// The descriptor value that stands for none: a socket not open, or no abort handle.
inline constexpr int kInvalidSocket = -1;

inline constexpr int kConnectLimitMs = 5000;
inline constexpr int kSendLimitMs = 5000;
inline constexpr int kReplyLimitMs = 5000;
inline constexpr int kDrainByteLimitMs = 60000;
inline constexpr int kDrainTotalLimitMs = 60000;
inline constexpr int kReplyBufferBytes = 255;

// The one instance of the client's process-wide state.
struct ClientGlobals {
  vx::qsa::osdep::CriticalSection lock;
  std::uint32_t useCount = 0;       // guarded by lock
  bool socketLayerStarted = false;  // guarded by lock
  // Written under the lock, read by every wait without it.
  std::atomic<int> abortHandle{kInvalidSocket};
};

ClientGlobals& Globals();

struct ClientStateSnapshot {
  std::uint32_t useCount;
  bool socketLayerStarted;
  int abortHandle;  // kInvalidSocket when there is none
};

// Takes the client lock for the copy.
ClientStateSnapshot ReadClientState();

// The handle every wait watches besides its socket; read without the lock.
int CurrentAbortHandle();

// Makes every wait now in progress, and every later one until the handle is closed, end with
// "aborted". Nothing in the library calls it; it exists so that the wait can be exercised.
bool SignalAbortHandle();

// The socket layer needs no set-up on this platform: both succeed. The started flag and the use
// count still follow their rules around them.
int SocketLayerStartup(std::uint16_t version);
int SocketLayerCleanup();

}  // namespace vx::servicelocator
