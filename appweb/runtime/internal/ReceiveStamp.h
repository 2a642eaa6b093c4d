#pragma once
// When the kernel received what a read of a TCP socket returned. With SO_TIMESTAMPNS on, each
// recvmsg carries the CLOCK_REALTIME stamp of the last segment it consumed, taken as the
// segment entered the network stack: with segments that arrive in order, every byte the read
// returned had reached the server by then. The file cache uses it to tell whether a look at a
// file began after a request's last byte arrived, and so is as good as a look of its own.
//
// The kernel keeps the stamp of the last segment in sequence, not the latest in time: when a
// lost segment is sent again after later ones arrived, a read of both carries the earlier
// stamp of the later segment, by up to the time the repair took. What a client can observe
// still holds then: that later segment was first sent after every byte before it in the
// stream, so its stamp lies after everything the client did before sending the request's last
// byte (a change to the very file it asks for included).

#include <sys/types.h>
#include <sys/uio.h>

#include <chrono>
#include <cstddef>

namespace appweb {

// An instant of CLOCK_REALTIME (the clock of the kernel's stamps), or kNoStamp.
using ReceiveTime = std::chrono::system_clock::time_point;
// Not known: the socket takes no stamps, or a read returned none.
inline constexpr ReceiveTime kNoStamp{};

// Asks the kernel to stamp what `fd` receives; a listening socket passes the option on to the
// sockets it accepts. False when it refused.
bool EnableReceiveStamps(int fd);

// recvmsg(2) of `fd` into `parts`, without waiting: what recvmsg returns (-1 with errno set on
// failure). When bytes were read, `stamp` becomes the stamp the call carried, or kNoStamp when
// it carried none; otherwise it is left as it was.
ssize_t ReceiveStamped(int fd, iovec* parts, size_t count, ReceiveTime& stamp);

}  // namespace appweb
