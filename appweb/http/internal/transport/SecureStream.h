#pragma once
// A connection's stream over TLS: the TLS stream's operations with the same extras as
// PlainStream. Each write of one buffer makes records of it alone, so callers gather a response
// into one buffer; file bodies are read into memory (no sendfile through TLS).
// REQUIRES: every member runs on the socket's loop.

#include <openssl/ssl.h>

#include <string_view>
#include <utility>

#include "appweb/http/internal/transport/StreamOver.h"
#include "appweb/tls/internal/Alpn.h"
#include "appweb/tls/internal/TlsStream.h"

namespace appweb::http {

class SecureStream : public StreamOver<tls::TlsStream> {
 public:
  static constexpr bool kSecure = true;
  // ALPN may choose HTTP/2.
  static constexpr bool kHttp2 = true;

  SecureStream(LoopSocket socket, SSL_CTX* context);
  // The TLS stream cannot move (see TlsStream).
  SecureStream(const SecureStream&) = delete;
  SecureStream& operator=(const SecureStream&) = delete;

  template <class Handler>
  void async_handshake(Handler&& handler) {
    next_.async_handshake(std::forward<Handler>(handler));
  }
  // Sends close_notify, then ends the sending side.
  void ShutdownSend() { next_.ShutdownSend(); }
  // See TlsStream::Close.
  void Close() { next_.Close(); }
  // Whether the handshake chose "h2", and whether its version and suite may carry it.
  bool NegotiatedHttp2() { return tls::NegotiatedHttp2(next_.native_handle()); }
  bool AdequateForHttp2() { return tls::AdequateForHttp2(next_.native_handle()); }
  // The name the client asked for in its handshake (SNI), empty when it named none.
  std::string_view ServerName() {
    const char* name = SSL_get_servername(next_.native_handle(), TLSEXT_NAMETYPE_host_name);
    return name != nullptr ? std::string_view(name) : std::string_view();
  }
};

}  // namespace appweb::http
