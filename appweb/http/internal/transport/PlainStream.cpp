#include "appweb/http/internal/transport/PlainStream.h"

#include <sys/socket.h>

#include <boost/asio/error.hpp>
#include <cerrno>

namespace appweb::http {

PlainStream::PlainStream(LoopSocket socket) : StreamOver(ReactorSocket(std::move(socket))) {
  // Non-blocking in asio's own sense too, so that a read after a readiness wake that finds
  // nothing reports would_block instead of waiting on the loop.
  EnsureNonBlocking(next_);
}

size_t PlainStream::SendMore(const iovec* parts, size_t count, ErrorCode& error) {
  msghdr message{};
  message.msg_iov = const_cast<iovec*>(parts);
  message.msg_iovlen = count;
  ssize_t n = ::sendmsg(next_.native_handle(), &message, MSG_MORE | MSG_NOSIGNAL);
  if (n >= 0) {
    error = {};
    return static_cast<size_t>(n);
  }
  error = errno == EAGAIN || errno == EINTR ? boost::asio::error::would_block
                                            : ErrorCode(errno, boost::system::system_category());
  return 0;
}

void PlainStream::ShutdownSend() {
  ErrorCode ignored;
  next_.shutdown(LoopSocket::shutdown_send, ignored);
}

void PlainStream::Close() {
  ErrorCode ignored;
  next_.close(ignored);
}

}  // namespace appweb::http
