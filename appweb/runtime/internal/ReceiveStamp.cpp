/*
 * Turns on kernel receive stamps for a socket and takes them from the control data of each
 * non-blocking recvmsg; without the option, reads still work but give kNoStamp.
 */
#include "appweb/runtime/internal/ReceiveStamp.h"

#include <sys/socket.h>

#include <cstring>
#include <ctime>

namespace appweb {

bool EnableReceiveStamps(int fd) {
  int on = 1;
  return ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
}

ssize_t ReceiveStamped(int fd, iovec* parts, size_t count, ReceiveTime& stamp) {
  // Aligned because CMSG_FIRSTHDR yields a cmsghdr pointer straight into these bytes.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = count;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t n = ::recvmsg(fd, &message, MSG_DONTWAIT);
  // End of stream or failure keeps the caller's stamp, so ReactorSocket::Arrived still describes
  // the last bytes read.
  if (n <= 0) return n;
  // The only control message the socket is asked for.
  const cmsghdr* c = CMSG_FIRSTHDR(&message);
  if (c == nullptr || c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) {
    stamp = kNoStamp;
    return n;
  }
  timespec at;
  // Copied out because CMSG_DATA need not be aligned for a timespec.
  std::memcpy(&at, CMSG_DATA(c), sizeof at);
  stamp = ReceiveTime(std::chrono::nanoseconds(at.tv_sec * 1000000000LL + at.tv_nsec));
  return n;
}

}  // namespace appweb
