#pragma once
// A connection's stream on a plain TCP socket: the socket's own operations, and the few the
// connection needs besides (see StreamConnection for the whole set). Large file bodies go out
// by sendfile. REQUIRES: every member runs on the socket's loop.

#include <boost/asio/ip/tcp.hpp>
#include <utility>

#include "appweb/http/internal/transport/SocketControl.h"

namespace appweb::http {

class PlainStream {
 public:
  // Plain TCP: no handshake, and a file body may go out by sendfile.
  static constexpr bool kSecure = false;
  using executor_type = LoopSocket::executor_type;
  using ErrorCode = boost::system::error_code;

  explicit PlainStream(LoopSocket socket);

  executor_type get_executor() noexcept { return socket_.get_executor(); }

  template <class Handler>
  void async_wait(LoopSocket::wait_type wait, Handler&& handler) {
    socket_.async_wait(wait, std::forward<Handler>(handler));
  }
  template <class Buffers>
  size_t read_some(const Buffers& buffers, ErrorCode& error) {
    return socket_.read_some(buffers, error);
  }
  template <class Buffers, class Handler>
  void async_read_some(const Buffers& buffers, Handler&& handler) {
    socket_.async_read_some(buffers, std::forward<Handler>(handler));
  }
  template <class Buffers>
  size_t write_some(const Buffers& buffers, ErrorCode& error) {
    return socket_.write_some(buffers, error);
  }
  template <class Buffers, class Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler) {
    socket_.async_write_some(buffers, std::forward<Handler>(handler));
  }
  // One write that does not wait, telling the kernel that more follows (so that a head shares
  // its packet with the file sent after it).
  size_t WriteMore(boost::asio::const_buffer buffer, ErrorCode& error);
  size_t SendFile(int file, uint64_t offset, size_t length, ErrorCode& error) {
    return http::SendFile(socket_, file, offset, length, error);
  }

  void SetNoDelay() { http::SetNoDelay(socket_); }
  bool HasUnreadInput() { return http::HasUnreadInput(socket_); }
  boost::asio::ip::address RemoteAddress(ErrorCode& error) {
    return http::RemoteAddress(socket_, error);
  }
  // Ends the sending side; reads go on until the peer ends its side.
  void ShutdownSend();
  // Operations in flight end with operation_aborted.
  void Close();

 private:
  LoopSocket socket_;
};

}  // namespace appweb::http
