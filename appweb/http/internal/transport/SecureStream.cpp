#include "appweb/http/internal/transport/SecureStream.h"

namespace appweb::http {
namespace {

// Non-blocking before OpenSSL sees it: every wait goes through the socket's reactor.
LoopSocket NonBlocking(LoopSocket socket) {
  EnsureNonBlocking(socket);
  return socket;
}

}  // namespace

SecureStream::SecureStream(LoopSocket socket, SSL_CTX* context)
    : StreamOver(std::in_place, NonBlocking(std::move(socket)), context) {}

}  // namespace appweb::http
