#pragma once
// The server end of a TLS connection, driven through OpenSSL directly on the connection's
// non-blocking TCP socket. Each operation first calls OpenSSL at once and waits for the
// socket's readiness (through the socket's own reactor) only when OpenSSL wants more bytes or
// room; a read that finds nothing buffered waits for readability first, so an idle connection
// costs no failed receive. Completion handlers run on the socket's executor (or their own
// associated one) and keep their associated allocator for every wait the operation makes.
// An operation never completes inside the call that started it: an immediate result is posted.
// What the handshake's last step writes (the TLS 1.3 session ticket) is held until the first
// write after it, which sends both at once, or until the stream next waits for the peer.
//
// A busy connection keeps its record buffers from one request to the next, and one that waits
// for its next request gives them back within two RestingBuffers intervals. The stream fits asio's
// AsyncReadStream and AsyncWriteStream, so asio::async_write works on it. One operation may be in
// flight at a time: in TLS a read may have to write (a key update) and a write may have to read.
//
// REQUIRES: every member runs on the socket's executor.

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/append.hpp>
#include <boost/asio/associated_allocator.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

#include "appweb/runtime/internal/ReactorSocket.h"
#include "appweb/tls/internal/OpenSslError.h"
#include "appweb/tls/internal/RestingBuffers.h"
#include "appweb/tls/internal/SocketBio.h"

namespace appweb::tls {

class TlsStream {
 public:
  // A socket bound to one loop (a plain io_context executor), as the engine's connections use.
  using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp,
                                                  boost::asio::io_context::executor_type>;
  using executor_type = Socket::executor_type;
  using ErrorCode = boost::system::error_code;

  // A server connection of `context` on `socket`, which should be non-blocking already. When
  // OpenSSL cannot make the connection every operation fails with no_memory.
  TlsStream(Socket socket, SSL_CTX* context);
  ~TlsStream();
  // The loop's RestingBuffers know the stream by its address.
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  executor_type get_executor() noexcept { return socket_.get_executor(); }
  Socket& next_layer() noexcept { return socket_; }
  SSL* native_handle() noexcept { return ssl_.get(); }
  // When the newest bytes received so far arrived (see ReactorSocket::Arrived).
  ReceiveTime Arrived() const { return socket_.Arrived(); }

  // The server handshake; `handler(const ErrorCode&)`.
  template <class Handler>
  void async_handshake(Handler&& handler) {
    Start(
        [this](SSL* ssl, size_t& n) {
          n = 0;
          return HandshakeStep(ssl);
        },
        std::forward<Handler>(handler), /*waitFirst=*/false);
  }

  // Reads what is there, at least one byte; `handler(const ErrorCode&, size_t)`. The peer's
  // close_notify ends the stream with asio::error::eof, a peer that vanished without it with
  // asio::ssl::error::stream_truncated.
  template <class Buffers, class Handler>
  void async_read_some(const Buffers& buffers, Handler&& handler) {
    boost::asio::mutable_buffer first = FirstBuffer(buffers);
    Start([first](SSL* ssl, size_t& n) { return SSL_read_ex(ssl, first.data(), first.size(), &n); },
          std::forward<Handler>(handler), !MayReadWithoutSocket() && first.size() > 0);
  }

  // Writes at least one byte, and as many records of the first buffer as the socket takes once
  // it takes one, in few sends (as write_some does); `handler(const ErrorCode&, size_t)`. After
  // a write that would block, the next write must offer the same bytes again (asio's composed
  // writes do): OpenSSL has already sealed them into a record.
  template <class Buffers, class Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler) {
    boost::asio::const_buffer first = FirstBuffer(buffers);
    Start([this, first](SSL*, size_t& n) { return WriteRecords(first, n); },
          std::forward<Handler>(handler), false);
  }

  // Waits until a read_some may make progress: at once when OpenSSL holds bytes it has not
  // tried yet, else for the socket to become readable (or writable, when the last call was
  // held up by a write OpenSSL could not finish); `handler(const ErrorCode&)`.
  template <class Handler>
  void async_wait(Socket::wait_type, Handler&& handler) {
    if (MayReadWithoutSocket()) {
      boost::asio::post(socket_.get_executor(),
                        boost::asio::append(std::forward<Handler>(handler), ErrorCode()));
    } else if (!FlushSocketBio(bio_)) {
      socket_.async_wait(Socket::wait_write, std::forward<Handler>(handler));
    } else {
      socket_.async_wait(lastWait_ == Wait::kWrite ? Socket::wait_write : Socket::wait_read,
                         std::forward<Handler>(handler));
    }
  }

  // One read without waiting: the bytes read, or 0 with `error` set (would_block when nothing
  // is there yet; errors as for async_read_some).
  template <class Buffers>
  size_t read_some(const Buffers& buffers, ErrorCode& error) {
    boost::asio::mutable_buffer first = FirstBuffer(buffers);
    size_t n = 0;
    Wait wait =
        Call([&] { return SSL_read_ex(ssl_.get(), first.data(), first.size(), &n); }, error);
    if (wait != Wait::kNone) error = boost::asio::error::would_block;
    return n;
  }

  // Writes as many records of the first buffer (kRecordText bytes each) as the socket takes
  // without waiting: the bytes taken, or 0 with `error` set (would_block when the socket is
  // full). Bytes not reported as taken must be offered again, starting where the count ends. A
  // buffer of several records goes out in few sends: the records are gathered (see SocketBio)
  // and each send but the last is marked as followed by more. A write that took every byte has
  // sent every record; one of kSendText bytes makes one send.
  template <class Buffers>
  size_t write_some(const Buffers& buffers, ErrorCode& error) {
    size_t n = 0;
    Wait wait = Call([&] { return WriteRecords(FirstBuffer(buffers), n); }, error);
    if (wait != Wait::kNone) error = boost::asio::error::would_block;
    return n;
  }

  // Sends close_notify as Close does and shuts the socket's sending side; reads go on until
  // the peer ends its side.
  void ShutdownSend();

  // Sends close_notify when the connection is sound (without waiting for room or for the
  // peer's own), then closes the socket. On a socket with no room left the alert is lost or
  // cut short, and the peer sees the end as if it had not been sent. Operations in flight end
  // with operation_aborted.
  void Close();

 private:
  enum class Wait { kNone, kRead, kWrite };
  // Sends close_notify once, if the connection is sound and the socket has room.
  void SendCloseNotify();

  void MoreFollows(bool more);
  // Writes `buffer` in records of kRecordText bytes, each but the last marked as followed by
  // more, as one SSL call: 1 once a record is taken (`n`: the bytes taken; a later record that
  // must wait is left for the next call), else the first record's failure.
  int WriteRecords(boost::asio::const_buffer buffer, size_t& n);
  template <class Attempt, class Handler>
  class Operation;

  struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
  };

  template <class Buffers>
  static auto FirstBuffer(const Buffers& buffers) {
    return *boost::asio::buffer_sequence_begin(buffers);
  }

  // Runs one SSL call (`call()` returns 1 on success) on a sound connection: kNone when the
  // call is over (`error` says how), or what the socket must be ready for before it is
  // repeated. A closed stream fails at once: its descriptor may belong to another socket now.
  template <class SslCall>
  Wait Call(SslCall&& call, ErrorCode& error) {
    if (!ssl_ || !socket_.is_open()) {
      error = ssl_ ? boost::asio::error::bad_descriptor : boost::asio::error::no_memory;
      return Wait::kNone;
    }
    // SSL_get_error reads the thread's error queue, which other connections share.
    ClearOpenSslErrors();
    lastWait_ = Settle(call(), error);
    buffers_->NoteUse(resting_);
    // What the handshake held goes out before the stream waits for the peer, who may be
    // waiting for it; if the socket is full, the wait is for room first.
    if (lastWait_ == Wait::kRead && !FlushSocketBio(bio_)) lastWait_ = Wait::kWrite;
    return lastWait_;
  }

  // One step of the server handshake. What the step that completes it writes (the session
  // ticket) is held for the answer's first write, or the next wait, to send; what any other
  // step writes (a flight the peer waits for, or an alert) goes out now.
  int HandshakeStep(SSL* ssl) {
    bio_.holding = true;
    const int result = SSL_do_handshake(ssl);
    bio_.holding = false;
    if (result != 1) FlushSocketBio(bio_);
    return result;
  }

  // Whether OpenSSL holds read-ahead bytes that the last call did not already find too few
  // (a part of a record is pending too, but only the socket can complete it).
  bool MayReadWithoutSocket() {
    return ssl_ && lastWait_ == Wait::kNone && SSL_has_pending(ssl_.get()) == 1;
  }
  Wait Settle(int result, ErrorCode& error);

  template <class Attempt, class Handler>
  void Start(Attempt attempt, Handler&& handler, bool waitFirst) {
    Operation<Attempt, std::decay_t<Handler>> operation(*this, std::move(attempt),
                                                        std::forward<Handler>(handler));
    if (waitFirst) {
      operation.WaitFor(Wait::kRead);
    } else {
      operation.Begin();
    }
  }

  // Its wait for the next request costs no system call (see ReactorSocket).
  ReactorSocket socket_;
  // What the SSL's BIO works on (so it outlives the SSL, which frees the BIO).
  SocketBioState bio_;
  std::unique_ptr<SSL, SslFree> ssl_;
  RestingBuffers* buffers_ = nullptr;
  RestingBuffers::Entry resting_;
  bool broken_ = false;          // a fatal error: no close_notify may follow
  Wait lastWait_ = Wait::kNone;  // what the last SSL call waits for
};

// One SSL call, repeated whenever the socket becomes ready for what OpenSSL wants, until it
// completes. The operation is its own completion handler for the waits, so they use the
// caller's allocator and executor.
template <class Attempt, class Handler>
class TlsStream::Operation {
 public:
  using allocator_type = boost::asio::associated_allocator_t<Handler>;
  using executor_type = boost::asio::associated_executor_t<Handler, TlsStream::executor_type>;

  Operation(TlsStream& stream, Attempt attempt, Handler handler)
      : stream_(&stream), attempt_(std::move(attempt)), handler_(std::move(handler)) {}

  allocator_type get_allocator() const noexcept {
    return boost::asio::get_associated_allocator(handler_);
  }
  executor_type get_executor() const noexcept {
    return boost::asio::get_associated_executor(handler_, stream_->get_executor());
  }

  // The first try, from the starting call: a result goes through the executor.
  void Begin() {
    if (Try()) boost::asio::post(std::move(*this));
  }

  void WaitFor(Wait wait) {
    if (wait == Wait::kRead && !FlushSocketBio(stream_->bio_)) wait = Wait::kWrite;
    stream_->socket_.async_wait(wait == Wait::kRead ? Socket::wait_read : Socket::wait_write,
                                std::move(*this));
  }

  // The socket is ready (or the wait failed).
  void operator()(const ErrorCode& waited) {
    if (waited) {
      error_ = waited;
      Complete();
    } else if (Try()) {
      Complete();
    }
  }

  // A posted result.
  void operator()() { Complete(); }

 private:
  // True when the call is over; otherwise the operation has moved on into a wait.
  bool Try() {
    Wait wait = stream_->Call([this] { return attempt_(stream_->ssl_.get(), bytes_); }, error_);
    if (wait == Wait::kNone) return true;
    WaitFor(wait);
    return false;
  }

  void Complete() {
    if constexpr (std::is_invocable_v<Handler&, const ErrorCode&, size_t>) {
      handler_(error_, bytes_);
    } else {
      handler_(error_);
    }
  }

  TlsStream* stream_;
  Attempt attempt_;
  Handler handler_;
  ErrorCode error_;
  size_t bytes_ = 0;
};

}  // namespace appweb::tls
