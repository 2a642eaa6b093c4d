#pragma once
// What the connection's streams pass straight through to what they wrap (a socket or a TLS
// stream), and what they do to the TCP socket underneath. PlainStream and SecureStream add
// their own ends (handshake, sendfile, shutdown, close).
// REQUIRES: every member runs on the socket's loop.

#include <type_traits>
#include <utility>

#include "appweb/http/internal/transport/SocketControl.h"
#include "appweb/runtime/internal/ReceiveStamp.h"

namespace appweb::http {

template <class Next>
class StreamOver {
 public:
  using executor_type = typename Next::executor_type;
  using ErrorCode = boost::system::error_code;

  executor_type get_executor() noexcept { return next_.get_executor(); }

  template <class Handler>
  void async_wait(LoopSocket::wait_type wait, Handler&& handler) {
    next_.async_wait(wait, std::forward<Handler>(handler));
  }
  template <class Buffers>
  size_t read_some(const Buffers& buffers, ErrorCode& error) {
    return next_.read_some(buffers, error);
  }
  template <class Buffers, class Handler>
  void async_read_some(const Buffers& buffers, Handler&& handler) {
    next_.async_read_some(buffers, std::forward<Handler>(handler));
  }
  template <class Buffers>
  size_t write_some(const Buffers& buffers, ErrorCode& error) {
    return next_.write_some(buffers, error);
  }
  template <class Buffers, class Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler) {
    next_.async_write_some(buffers, std::forward<Handler>(handler));
  }

  // Ends a wait for readability in flight with operation_aborted.
  void CancelWait() {
    ErrorCode ignored;
    Socket().cancel(ignored);
  }

  // When the newest bytes read so far reached the server, or kNoStamp (see ReceiveStamp).
  ReceiveTime Arrived() const { return next_.Arrived(); }
  void SetNoDelay() { http::SetNoDelay(Socket()); }
  bool HasUnreadInput() { return http::HasUnreadInput(Socket()); }
  boost::asio::ip::address RemoteAddress(ErrorCode& error) {
    return http::RemoteAddress(Socket(), error);
  }

 protected:
  explicit StreamOver(Next next) : next_(std::move(next)) {}
  template <class... Args>
  explicit StreamOver(std::in_place_t, Args&&... args) : next_(std::forward<Args>(args)...) {}

  LoopSocket& Socket() {
    if constexpr (std::is_base_of_v<LoopSocket, Next>) {
      return next_;
    } else {
      return next_.next_layer();
    }
  }

  Next next_;
};

}  // namespace appweb::http
