#pragma once
// A connection's stream on a plain TCP socket: the socket's own operations, and the few the
// connection needs besides (see StreamConnection for the whole set). Large file bodies go out
// by sendfile; the wait for the next request costs no system call (see ReactorSocket).
// REQUIRES: every member runs on the socket's loop.

#include <sys/uio.h>

#include <boost/asio/buffer.hpp>

#include "appweb/http/internal/transport/StreamOver.h"
#include "appweb/runtime/internal/ReactorSocket.h"

namespace appweb::http {

class PlainStream : public StreamOver<ReactorSocket> {
 public:
  // Plain TCP: no handshake, and a file body may go out by sendfile.
  static constexpr bool kSecure = false;
  // A client may open with the HTTP/2 preface (prior knowledge).
  static constexpr bool kHttp2 = true;

  explicit PlainStream(LoopSocket socket);

  // One write that does not wait, telling the kernel that more follows: a head shares its
  // packet with the file sent after it, and the last answer of a connection with the FIN that
  // its close sends at once after it.
  template <class Buffers>
  size_t WriteMore(const Buffers& buffers, ErrorCode& error) {
    iovec parts[kMaxParts];
    size_t count = 0;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers) && count < kMaxParts; ++it) {
      boost::asio::const_buffer part = *it;
      parts[count++] = {const_cast<void*>(part.data()), part.size()};
    }
    return SendMore(parts, count, error);
  }
  size_t SendFile(int file, uint64_t offset, size_t length, ErrorCode& error) {
    return http::SendFile(next_, file, offset, length, error);
  }
  // Ends the sending side; reads go on until the peer ends its side.
  void ShutdownSend();
  // Operations in flight end with operation_aborted.
  void Close();

 private:
  static constexpr size_t kMaxParts = 8;
  size_t SendMore(const iovec* parts, size_t count, ErrorCode& error);
};

}  // namespace appweb::http
