#include "appweb/tls/internal/TlsStream.h"

#include <openssl/err.h>

#include <boost/asio/ssl/error.hpp>
#include <cerrno>

#include "appweb/tls/internal/SocketBio.h"

namespace appweb::tls {
namespace asio = boost::asio;

TlsStream::TlsStream(Socket socket, SSL_CTX* context)
    : socket_(std::move(socket)), ssl_(SSL_new(context)) {
  if (!ssl_) return;
  // The loop's RestingBuffers give the buffers back once the connection rests; releasing
  // them after every record instead costs six heap calls a request.
  SSL_clear_mode(ssl_.get(), SSL_MODE_RELEASE_BUFFERS);
  buffers_ = &RestingBuffers::Of(socket_.get_executor().context());
  resting_.ssl = ssl_.get();
  bio_.socket = &socket_;
  bio_.fd = socket_.native_handle();
  BIO* bio = NewSocketBio(bio_);
  if (bio == nullptr) {
    ssl_.reset();
    return;
  }
  SSL_set_bio(ssl_.get(), bio, bio);
  SSL_set_accept_state(ssl_.get());
  // A write returns after each record, and one that would block is repeated from a buffer
  // that may have moved (asio's composed writes rebuild their buffers).
  SSL_set_mode(ssl_.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
}

TlsStream::~TlsStream() {
  if (buffers_ != nullptr) buffers_->Forget(resting_);
}

TlsStream::Wait TlsStream::Settle(int result, ErrorCode& error) {
  if (result == 1) {
    error = {};
    return Wait::kNone;
  }
  const int saved = errno;
  switch (SSL_get_error(ssl_.get(), result)) {
    case SSL_ERROR_WANT_READ:
      return Wait::kRead;
    case SSL_ERROR_WANT_WRITE:
      return Wait::kWrite;
    case SSL_ERROR_ZERO_RETURN:
      error = asio::error::eof;
      return Wait::kNone;
    case SSL_ERROR_SYSCALL:
      broken_ = true;
      error = saved != 0 ? ErrorCode(saved, asio::error::get_system_category())
                         : ErrorCode(asio::ssl::error::stream_truncated);
      break;
    default: {
      broken_ = true;
      unsigned long code = ERR_peek_error();
      error = ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING
                  ? ErrorCode(asio::ssl::error::stream_truncated)
                  : ErrorCode(static_cast<int>(code), asio::error::get_ssl_category());
      break;
    }
  }
  ClearOpenSslErrors();
  return Wait::kNone;
}

void TlsStream::SendCloseNotify() {
  // One try without waiting: the alert goes out if the socket has room. It also keeps the
  // session in the server's cache, which OpenSSL drops when a connection ends without it.
  if (ssl_ && !broken_ && SSL_is_init_finished(ssl_.get()) == 1) {
    ClearOpenSslErrors();
    SSL_shutdown(ssl_.get());
    ClearOpenSslErrors();
  }
}

void TlsStream::ShutdownSend() {
  if (!socket_.is_open()) return;
  SendCloseNotify();
  ErrorCode ignored;
  socket_.shutdown(Socket::shutdown_send, ignored);
}

void TlsStream::MoreFollows(bool more) {
  bio_.moreFollows = more;
}

int TlsStream::WriteRecords(asio::const_buffer buffer, size_t& n) {
  const auto* data = static_cast<const unsigned char*>(buffer.data());
  n = 0;
  while (n < buffer.size()) {
    const size_t left = buffer.size() - n;
    const size_t record = left < kRecordText ? left : kRecordText;
    if (left > record || n > 0) MoreFollows(left > record);
    size_t taken = 0;
    const int result = SSL_write_ex(ssl_.get(), data + n, record, &taken);
    if (result != 1) {
      MoreFollows(false);
      if (n == 0) return result;
      // What went before is taken; the record that waits goes first in the next call. A
      // failure for good is reported now (with the count), and the next call fails alike.
      const int reason = SSL_get_error(ssl_.get(), result);
      if (reason != SSL_ERROR_WANT_WRITE && reason != SSL_ERROR_WANT_READ) return result;
      ERR_clear_error();
      return 1;
    }
    n += taken;
  }
  return 1;
}

void TlsStream::Close() {
  // The close ends the sending side as a shutdown would, so none is made first.
  if (socket_.is_open()) SendCloseNotify();
  ErrorCode ignored;
  socket_.close(ignored);
  // Nothing more is read or written: the buffers go with the SSL, and a record left half read
  // must not keep the loop's timer going.
  if (buffers_ != nullptr) buffers_->Forget(resting_);
}

}  // namespace appweb::tls
