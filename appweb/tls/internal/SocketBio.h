#pragma once
// An OpenSSL BIO over a non-blocking stream socket that sends with MSG_NOSIGNAL, so a peer
// that went away makes a write fail with EPIPE instead of raising SIGPIPE in the host process
// (the stock socket BIO uses write(2)). It receives through the socket, which so learns
// whether a receive drained it and when the bytes arrived (see ReactorSocket).
//
// Writes may be held back: what OpenSSL writes while the BIO holds is kept and goes out in
// front of the next write that does not hold, in one send, before the next read, or when the
// owner flushes. The server holds what the last step of a handshake writes (the session
// ticket), so that it shares a send and a segment with the answer that follows, instead of
// taking one of each.
//
// The records of one long write are gathered the same way: while the owner says that more
// records of the write follow, they are kept until a few of them fill a send (kGatherLimit),
// and the write's last record goes out with whatever is kept. A send carries several records
// rather than one, and a write that completes leaves nothing behind in the BIO. Bytes are kept
// only between the records of one write (or while the socket is full); an idle connection
// holds none.

#include <openssl/bio.h>
#include <sys/socket.h>

#include <cstddef>
#include <string>

#include "appweb/runtime/internal/ReactorSocket.h"

namespace appweb::tls {

// What a socket BIO keeps: the socket and its descriptor, and the bytes OpenSSL wrote that are
// not sent yet (in front of any other; empty, with no capacity, while nothing is held).
struct SocketBioState {
  // A test's stand-in for sendmsg(2), which splits, refuses or fails sends.
  using Send = ssize_t (*)(int fd, const msghdr* message, int flags);

  ReactorSocket* socket = nullptr;
  int fd = -1;
  bool holding = false;
  // While set, the record being written is not the write's last: it is kept for the send that
  // carries the next ones, and sends are marked MSG_MORE, so that only the last send of a
  // long write pushes the segments out.
  bool moreFollows = false;
  std::string held;
  Send send = nullptr;  // null: the socket's own send(2) and sendmsg(2)
};

// The most text the records of a long write carry: a little under TLS's 16 KiB, so that a send
// of four records with their overhead (22 bytes each in TLS 1.3, 29 in TLS 1.2) fits in one TCP
// segment of 64 KiB, the most that loopback and segmentation offload carry at once. Four full
// records are 88 bytes too many, and those go out as a segment of their own.
inline constexpr size_t kRecordText = 16320;
// The records one send of a long write carries, and the text that fills them.
inline constexpr size_t kRecordsPerSend = 4;
inline constexpr size_t kSendText = kRecordsPerSend * kRecordText;

// The most that records of one write gather before they go out with the next: three records,
// and the fourth takes them along.
inline constexpr size_t kGatherLimit = 48 * 1024;

// A new BIO on `state` (whose socket it reads and writes, and leaves open when freed); null
// when OpenSSL is out of memory. A read or write that would block sets the BIO's retry flags,
// which SSL_get_error reports as SSL_ERROR_WANT_READ / SSL_ERROR_WANT_WRITE.
// REQUIRES: `state` and its socket outlive the BIO.
BIO* NewSocketBio(SocketBioState& state);

// Sends what is held: true when nothing is left, false when the socket is full (wait until it
// is writable, then flush again). A socket error drops what is held: the next read or write
// reports it.
bool FlushSocketBio(SocketBioState& state);

}  // namespace appweb::tls
