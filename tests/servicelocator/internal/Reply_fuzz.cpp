// Any bytes as the Service Locator's reply, delivered over a real socket that the peer then
// half-closes: the client reads exactly the first kReplyBufferBytes (or all, when fewer),
// judges a publish by the success prefix alone, and drains and closes the connection.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "servicelocator/internal/Reply.h"

namespace {

using namespace vx::servicelocator;

// Within what one socket buffer takes at once, and what the byte-at-a-time drain gets through
// quickly.
constexpr std::size_t kMaxReply = 4096;

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxReply) return 0;
  int ends[2];
  Check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0);
  const int peer = ends[1];
  Check(fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK) == 0);
  Check(size == 0 || send(peer, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size));
  Check(shutdown(peer, SHUT_WR) == 0);

  ClientSocket s;
  s.socket = ends[0];
  char reply[kReplyBufferBytes + 1];
  const int length = clientSocketReadReply(s, reply);

  const std::size_t expected = std::min<std::size_t>(size, kReplyBufferBytes);
  Check(length == static_cast<int>(expected));
  Check(std::memcmp(reply, data, expected) == 0 && reply[expected] == '\0');
  const bool accepted = size >= 13 && std::memcmp(data, "HTTP/1.0 200 ", 13) == 0;
  Check(IsPublishAccepted(reply, length) == accepted);
  // Finished: the client's end is closed, which the peer sees as the end of the stream.
  Check(s.socket == kInvalidSocket);
  char byte = 0;
  Check(recv(peer, &byte, 1, 0) == 0);
  close(peer);
  return 0;
}
