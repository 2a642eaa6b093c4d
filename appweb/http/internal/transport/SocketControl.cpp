#include "appweb/http/internal/transport/SocketControl.h"

#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <boost/asio/error.hpp>
#include <cerrno>

namespace appweb::http {
namespace {

// sendfile(2) has no MSG_NOSIGNAL, and a peer that went away would raise SIGPIPE, whose default
// action ends the host process. The loops' threads serve nothing else, so the signal is blocked
// on each of them for good, the first time it sends a file: a signal raised later stays pending
// on that thread and is never delivered, at no cost per response.
void BlockSigpipeOnThisThread() {
  thread_local bool blocked = false;
  if (blocked) return;
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  blocked = true;
}

}  // namespace

void EnsureNonBlocking(LoopSocket& socket) {
  if (socket.non_blocking()) return;
  boost::system::error_code ignored;
  socket.non_blocking(true, ignored);
}

void SetNoDelay(LoopSocket& socket) {
  boost::system::error_code ignored;
  socket.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
}

bool HasUnreadInput(LoopSocket& socket) {
  char byte = 0;
  return ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
}

boost::asio::ip::address RemoteAddress(LoopSocket& socket, boost::system::error_code& error) {
  auto remote = socket.remote_endpoint(error);
  return error ? boost::asio::ip::address() : remote.address();
}

size_t SendFile(LoopSocket& socket, int file, uint64_t offset, size_t length,
                boost::system::error_code& error) {
  BlockSigpipeOnThisThread();
  for (;;) {
    auto at = static_cast<off_t>(offset);
    ssize_t n = ::sendfile(socket.native_handle(), file, &at, length);
    if (n >= 0) {
      // Nothing sent of a file that should have more: it shrank under us.
      error = n == 0 ? boost::asio::error::eof : boost::system::error_code();
      return static_cast<size_t>(n);
    }
    if (errno == EINTR) continue;
    error = errno == EAGAIN ? boost::asio::error::would_block
                            : boost::system::error_code(errno, boost::system::system_category());
    return 0;
  }
}

}  // namespace appweb::http
