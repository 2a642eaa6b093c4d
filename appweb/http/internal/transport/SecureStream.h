#pragma once
// A connection's stream over TLS: the TLS stream's operations with the same extras as
// PlainStream. Each write of one buffer makes records of it alone, so callers gather a response
// into one buffer; file bodies are read into memory (no sendfile through TLS).
// REQUIRES: every member runs on the socket's loop.

#include <openssl/ssl.h>

#include <utility>

#include "appweb/http/internal/transport/SocketControl.h"
#include "appweb/tls/internal/TlsStream.h"

namespace appweb::http {

class SecureStream {
 public:
  static constexpr bool kSecure = true;
  using executor_type = tls::TlsStream::executor_type;
  using ErrorCode = boost::system::error_code;

  SecureStream(LoopSocket socket, SSL_CTX* context);

  executor_type get_executor() noexcept { return tls_.get_executor(); }

  template <class Handler>
  void async_handshake(Handler&& handler) {
    tls_.async_handshake(std::forward<Handler>(handler));
  }
  template <class Handler>
  void async_wait(LoopSocket::wait_type wait, Handler&& handler) {
    tls_.async_wait(wait, std::forward<Handler>(handler));
  }
  template <class Buffers>
  size_t read_some(const Buffers& buffers, ErrorCode& error) {
    return tls_.read_some(buffers, error);
  }
  template <class Buffers, class Handler>
  void async_read_some(const Buffers& buffers, Handler&& handler) {
    tls_.async_read_some(buffers, std::forward<Handler>(handler));
  }
  template <class Buffers>
  size_t write_some(const Buffers& buffers, ErrorCode& error) {
    return tls_.write_some(buffers, error);
  }
  template <class Buffers, class Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler) {
    tls_.async_write_some(buffers, std::forward<Handler>(handler));
  }

  void SetNoDelay() { http::SetNoDelay(tls_.next_layer()); }
  bool HasUnreadInput() { return http::HasUnreadInput(tls_.next_layer()); }
  boost::asio::ip::address RemoteAddress(ErrorCode& error) {
    return http::RemoteAddress(tls_.next_layer(), error);
  }
  // Sends close_notify, then ends the sending side.
  void ShutdownSend() { tls_.ShutdownSend(); }
  // See TlsStream::Close.
  void Close() { tls_.Close(); }

 private:
  tls::TlsStream tls_;
};

}  // namespace appweb::http
