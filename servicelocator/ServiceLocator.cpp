#include "servicelocator/ServiceLocator.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "servicelocator/internal/ClientSocket.h"
#include "servicelocator/internal/ClientState.h"
#include "servicelocator/internal/HostAddress.h"
#include "servicelocator/internal/Reply.h"
#include "servicelocator/internal/Request.h"

using namespace vx::servicelocator;

namespace {

constexpr std::uint16_t kSocketLayerVersion = 0x0101;

// Where serviceLocatorPublish and serviceLocatorDeleteTree connect; only the test hook moves it.
std::atomic<std::uint16_t>& DefaultPort() {
  static std::atomic<std::uint16_t> port{kServiceLocatorPort};
  return port;
}

// REQUIRES: the client lock is held.
bool StartSocketLayer(ClientGlobals& g) {
  if (g.socketLayerStarted) return true;
  if (SocketLayerStartup(kSocketLayerVersion) != 0) return false;
  g.socketLayerStarted = true;
  return true;
}

// REQUIRES: the client lock is held.
bool CleanupSocketLayer(ClientGlobals& g) {
  if (!g.socketLayerStarted) return true;
  if (SocketLayerCleanup() != 0) return false;
  g.socketLayerStarted = false;
  return true;
}

// REQUIRES: the client lock is held.
bool MakeAbortHandle(ClientGlobals& g) {
  if (g.abortHandle.load() != kInvalidSocket) return true;
  // An eventfd is readable only once written to, which is what a never-connected abort socket
  // needs to be; an unconnected TCP socket would be reported in error at once.
  const int handle = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (handle == -1) return false;
  g.abortHandle.store(handle);
  return true;
}

// REQUIRES: the client lock is held.
bool CloseAbortHandle(ClientGlobals& g) {
  const int handle = g.abortHandle.load();
  if (handle == kInvalidSocket) return false;
  g.abortHandle.store(kInvalidSocket);
  return ::close(handle) == 0;
}

// Sends `request` and reads up to kReplyBufferBytes of the reply into `reply`; returns whether
// the whole request went out. Drains and closes the connection in every case.
bool Exchange(ClientSocket& s, const char* host, std::uint16_t serviceLocatorPort,
              const char* request, char (&reply)[kReplyBufferBytes + 1], int& replyLength) {
  replyLength = 0;
  const std::uint32_t address = ResolveHostAddress(host);
  if (!clientSocketConnect(s, address, serviceLocatorPort, kConnectLimitMs)) return false;
  const bool sent = clientSocketSendText(s, request, kSendLimitMs);
  replyLength = clientSocketReadReply(s, reply);
  return sent;
}

// Closes the operation's socket whatever path the operation leaves by.
struct SocketCloser {
  ClientSocket& s;
  ~SocketCloser() { clientSocketClose(s); }
};

}  // namespace

bool serviceLocatorStartup() {
  ClientGlobals& g = Globals();
  vx::qsa::osdep::CriticalSectionLock guard(g.lock);
  if (g.useCount > 0) {
    ++g.useCount;
    return true;
  }
  if (!StartSocketLayer(g)) return false;
  if (!MakeAbortHandle(g)) {
    CleanupSocketLayer(g);
    return false;
  }
  g.useCount = 1;
  return true;
}

bool serviceLocatorCleanup() {
  ClientGlobals& g = Globals();
  vx::qsa::osdep::CriticalSectionLock guard(g.lock);
  if (g.useCount == 0) return false;
  if (g.useCount > 1) {
    --g.useCount;
    return true;
  }
  const bool closed = CloseAbortHandle(g);
  const bool cleaned = CleanupSocketLayer(g);
  if (!closed || !cleaned) return false;
  g.useCount = 0;
  return true;
}

bool serviceLocatorPublishAt(const char* host, std::uint16_t serviceLocatorPort, const char* name,
                             std::uint16_t port) {
  ClientSocket s;
  clientSocketCreate(s);
  const SocketCloser closer{s};
  if (name == nullptr) return false;
  const MallocText request = BuildPublishRequest(DropLeadingSlash(name), port);
  if (!request) return false;
  char reply[kReplyBufferBytes + 1];
  int replyLength = 0;
  const bool sent = Exchange(s, host, serviceLocatorPort, request.get(), reply, replyLength);
  return sent && IsPublishAccepted(reply, replyLength);
}

bool serviceLocatorDeleteTreeAt(const char* host, std::uint16_t serviceLocatorPort,
                                const char* name) {
  ClientSocket s;
  clientSocketCreate(s);
  const SocketCloser closer{s};
  if (name == nullptr) return false;
  const MallocText request = BuildDeleteTreeRequest(DropLeadingSlash(name));
  if (!request) return false;
  char reply[kReplyBufferBytes + 1];
  int replyLength = 0;
  return Exchange(s, host, serviceLocatorPort, request.get(), reply, replyLength);
}

bool serviceLocatorPublish(const char* host, const char* name, std::uint16_t port) {
  return serviceLocatorPublishAt(host, DefaultPort().load(), name, port);
}

bool serviceLocatorDeleteTree(const char* host, const char* name) {
  return serviceLocatorDeleteTreeAt(host, DefaultPort().load(), name);
}

void serviceLocatorSetPortForTests(std::uint16_t port) {
  DefaultPort().store(port);
}
