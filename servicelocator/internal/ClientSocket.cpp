#include "servicelocator/internal/ClientSocket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "servicelocator/internal/ClientState.h"
#include "servicelocator/internal/TickCount.h"

namespace vx::servicelocator {

namespace {

constexpr short kErrorEvents = POLLERR | POLLHUP | POLLNVAL;

void ClearFlag(bool* flag) {
  if (flag != nullptr) *flag = false;
}

void SetFlag(bool* flag, bool value) {
  if (flag != nullptr) *flag = value;
}

// Time left of a limit that started at `start`; negative when it has run out. The unsigned
// difference read as signed keeps this right across a wrap of the tick counter.
int TimeLeft(std::uint32_t start, int limitMs) {
  return static_cast<std::int32_t>(start + static_cast<std::uint32_t>(limitMs) - GetTickCount());
}

// One piece of a whole-buffer transfer per call of `move`.
template <typename Move>
int MoveWithin(ClientSocket& s, int length, int limitMs, bool forWriting, Move move) {
  if (s.socket == kInvalidSocket || length <= 0) return 0;
  const std::uint32_t start = GetTickCount();
  int moved = 0;
  while (moved < length) {
    int wait = limitMs;
    if (limitMs >= 0) {
      wait = TimeLeft(start, limitMs);
      if (wait < 0) break;
    }
    const bool ready =
        forWriting ? clientSocketWaitWritable(s, wait) : clientSocketWaitReadable(s, wait);
    if (!ready) break;
    const ssize_t n = move(moved, length - moved);
    if (n <= 0) break;
    moved += static_cast<int>(n);
  }
  return moved;
}

}  // namespace

void clientSocketCreate(ClientSocket& s) {
  // Close-on-exec so that a child the host starts meanwhile does not keep the connection open.
  s.socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s.socket == kInvalidSocket) return;
  const int flags = fcntl(s.socket, F_GETFL);
  if (flags == -1 || fcntl(s.socket, F_SETFL, flags | O_NONBLOCK) == -1) clientSocketClose(s);
}

void clientSocketClose(ClientSocket& s) {
  if (s.socket == kInvalidSocket) return;
  ::close(s.socket);
  s.socket = kInvalidSocket;
}

bool clientSocketConnect(ClientSocket& s, std::uint32_t address, std::uint16_t port, int limitMs) {
  if (s.socket == kInvalidSocket || address == 0) return false;
  s.remoteAddress = address;
  s.remotePort = port;
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  remote.sin_addr.s_addr = htonl(address);
  if (::connect(s.socket, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0) {
    return true;
  }
  if (errno != EINPROGRESS) return false;
  if (clientSocketWaitWritable(s, limitMs)) return true;
  clientSocketClose(s);
  return false;
}

int clientSocketSend(ClientSocket& s, const char* data, int length, int limitMs) {
  return MoveWithin(s, length, limitMs, true, [&](int offset, int count) {
    return ::send(s.socket, data + offset, static_cast<std::size_t>(count), MSG_NOSIGNAL);
  });
}

int clientSocketReceive(ClientSocket& s, char* data, int length, int limitMs) {
  return MoveWithin(s, length, limitMs, false, [&](int offset, int count) {
    return ::recv(s.socket, data + offset, static_cast<std::size_t>(count), 0);
  });
}

bool clientSocketSendText(ClientSocket& s, const char* text, int limitMs) {
  if (text == nullptr) return false;
  const std::size_t length = std::strlen(text);
  if (length > static_cast<std::size_t>(INT32_MAX)) return false;
  return clientSocketSend(s, text, static_cast<int>(length), limitMs) == static_cast<int>(length);
}

void clientSocketWait(const ClientSocket& s, int limitMs, bool* readable, bool* writable,
                      bool* error, bool* timedOut, bool* aborted) {
  ClearFlag(readable);
  ClearFlag(writable);
  ClearFlag(error);
  ClearFlag(timedOut);
  ClearFlag(aborted);
  if (s.socket == kInvalidSocket) {
    SetFlag(error, true);
    return;
  }
  pollfd fds[2] = {};
  fds[0].fd = s.socket;
  fds[0].events =
      static_cast<short>((readable != nullptr ? POLLIN : 0) | (writable != nullptr ? POLLOUT : 0));
  // A negative descriptor is skipped by poll, so a missing abort handle just never fires.
  fds[1].fd = CurrentAbortHandle();
  fds[1].events = POLLIN;

  const std::uint32_t start = GetTickCount();
  int wait = limitMs < 0 ? -1 : limitMs;
  int ready = 0;
  for (;;) {
    ready = ::poll(fds, 2, wait);
    // A signal handled by the host is no reason to fail a request: wait out the rest.
    if (ready != -1 || errno != EINTR) break;
    if (limitMs >= 0) {
      wait = TimeLeft(start, limitMs);
      if (wait < 0) wait = 0;
    }
  }
  if (ready == 0) {
    SetFlag(timedOut, true);
    return;
  }
  if (ready < 0) {
    if (error != nullptr) {
      SetFlag(aborted, true);
      *error = true;
    }
    return;
  }
  if ((fds[1].revents & (POLLIN | kErrorEvents)) != 0) {
    SetFlag(aborted, true);
    return;
  }
  const short seen = fds[0].revents;
  const bool failed = (seen & kErrorEvents) != 0;
  if (readable != nullptr) *readable = (seen & POLLIN) != 0;
  // Linux reports a refused or reset connection as writable too; only a clean one counts.
  if (writable != nullptr) *writable = (seen & POLLOUT) != 0 && !failed;
  if (error != nullptr) *error = failed;
}

bool clientSocketWaitReadable(const ClientSocket& s, int limitMs) {
  bool readable = false;
  bool error = false;
  clientSocketWait(s, limitMs, &readable, nullptr, &error, nullptr, nullptr);
  return readable;
}

bool clientSocketWaitWritable(const ClientSocket& s, int limitMs) {
  bool writable = false;
  bool error = false;
  clientSocketWait(s, limitMs, nullptr, &writable, &error, nullptr, nullptr);
  return writable;
}

int clientSocketDrain(ClientSocket& s, int byteLimitMs, int totalLimitMs) {
  const std::uint32_t start = GetTickCount();
  int discarded = 0;
  char byte = 0;
  for (;;) {
    // Without the overall bound a peer that keeps sending would hold the caller forever.
    const int left = TimeLeft(start, totalLimitMs);
    if (left < 0) break;
    if (clientSocketReceive(s, &byte, 1, left < byteLimitMs ? left : byteLimitMs) != 1) break;
    ++discarded;
  }
  return discarded;
}

void clientSocketFinish(ClientSocket& s, bool drain) {
  if (s.socket == kInvalidSocket) return;
  if (drain) clientSocketDrain(s, kDrainByteLimitMs, kDrainTotalLimitMs);
  clientSocketClose(s);
}

}  // namespace vx::servicelocator
