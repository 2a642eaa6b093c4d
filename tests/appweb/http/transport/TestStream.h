#pragma once
// A stream that a test scripts, in the manner of Boost.Beast's test::stream, so that the real
// connection runs with no socket and no sleep: the peer's bytes arrive in the pieces the test
// sends them in (and in reads of at most `readPiece` bytes), a read fails with a chosen error
// after chosen bytes, writes take at most `writeLimit` bytes each, block until the test opens
// the window, or fail once a chosen number of bytes went out. Completions run on the test's
// io_context when the test polls it, never inside the call that started the operation. A read
// reports the receive stamp the test gave the piece it read from.
//
// TestClock is the connection's clock: it stands still until the test advances it.

#include <unistd.h>

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "appweb/runtime/internal/ReceiveStamp.h"

namespace appweb::http::testing {

struct TestClock {
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;
  static time_point now() { return current; }
  static void Advance(std::chrono::steady_clock::duration d) { current += d; }
  static inline time_point current = time_point(std::chrono::hours(1));
};

using ErrorCode = boost::system::error_code;

// What the peer does and what it has seen. Shared by the test and the stream.
class Peer {
 public:
  explicit Peer(boost::asio::io_context& loop) : loop_(loop) {}

  // Bytes the peer sends (one piece: a read never spans two), which a read reports as arrived
  // at `arrived`.
  void Send(std::string bytes, ReceiveTime arrived = kNoStamp);
  // After what was sent so far, reads fail with `error` (eof: the peer closed its side).
  void Fail(ErrorCode error);
  // Ends a wait for readability in flight with operation_aborted, as a socket's cancel does.
  void CancelWait();
  // Writes block (would_block) until Open; writes waiting then go on.
  void Block() { blocked_ = true; }
  void Open() { OpenFor(UINT64_MAX); }
  // Lets `bytes` more through, then blocks again.
  void OpenFor(uint64_t bytes);

  // Scripted limits.
  size_t readPiece = SIZE_MAX;
  size_t writeLimit = SIZE_MAX;
  uint64_t failWritesAfter = UINT64_MAX;  // bytes, then writes fail with broken_pipe
  int earlyWakes =
      0;  // waits for readability that complete with nothing to read, as a reactor's may
  ErrorCode handshakeError;

  // What happened.
  std::string written;
  bool noDelay = false;
  bool sendShut = false;
  bool closed = false;
  int writeCalls = 0;
  int moreWrites = 0;  // of writeCalls, those that told more follows (WriteMore)
  // The async_write_some calls.
  int asyncWrites = 0;

 private:
  friend class StreamBase;
  template <bool, bool>
  friend class TestStream;
  struct Piece {
    std::string bytes;
    ErrorCode error;
    ReceiveTime arrived = kNoStamp;
  };

  bool Readable() const { return !input_.empty() || closed; }
  size_t Read(boost::asio::mutable_buffer room, ErrorCode& error);
  // How much of `want` bytes a write may take now; would_block or an error instead.
  size_t WriteRoom(size_t want, ErrorCode& error);
  void Wake(std::function<void()>& pending);
  void Post(std::function<void()> fn) { boost::asio::post(loop_, std::move(fn)); }

  boost::asio::io_context& loop_;
  std::deque<Piece> input_;
  ReceiveTime arrived_ = kNoStamp;  // the stamp of the latest read that returned bytes
  bool blocked_ = false;
  bool waitCancelled_ = false;
  uint64_t window_ = UINT64_MAX;  // bytes writes may take before they block
  std::function<void()> pendingRead_;
  std::function<void()> pendingWrite_;
};

// The operations every connection stream has, over a Peer.
class StreamBase {
 public:
  using executor_type = boost::asio::io_context::executor_type;

  explicit StreamBase(std::shared_ptr<Peer> peer) : peer_(std::move(peer)) {}
  executor_type get_executor() noexcept { return peer_->loop_.get_executor(); }

  template <class Handler>
  void async_wait(boost::asio::socket_base::wait_type wait, Handler handler) {
    auto complete = Shared(std::move(handler));
    auto run = [peer = peer_, complete] {
      bool aborted = peer->closed || std::exchange(peer->waitCancelled_, false);
      peer->Post([complete, aborted] { (*complete)(aborted ? Aborted() : ErrorCode()); });
    };
    bool ready = wait == boost::asio::socket_base::wait_read
                     ? peer_->Readable() || (peer_->earlyWakes > 0 && peer_->earlyWakes--)
                     : !peer_->blocked_ || peer_->closed;
    Arm(wait == boost::asio::socket_base::wait_read ? peer_->pendingRead_ : peer_->pendingWrite_,
        ready, std::move(run));
  }

  template <class Buffers>
  size_t read_some(const Buffers& buffers, ErrorCode& error) {
    return peer_->Read(*boost::asio::buffer_sequence_begin(buffers), error);
  }

  template <class Buffers, class Handler>
  void async_read_some(const Buffers& buffers, Handler handler) {
    boost::asio::mutable_buffer room = *boost::asio::buffer_sequence_begin(buffers);
    auto complete = Shared(std::move(handler));
    auto run = [peer = peer_, room, complete] {
      ErrorCode error = Aborted();
      size_t n = peer->closed ? 0 : peer->Read(room, error);
      peer->Post([complete, error, n] { (*complete)(error, n); });
    };
    Arm(peer_->pendingRead_, peer_->Readable(), std::move(run));
  }

  template <class Buffers>
  size_t write_some(const Buffers& buffers, ErrorCode& error) {
    ++peer_->writeCalls;
    size_t total = 0;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers) && total < peer_->writeLimit; ++it) {
      boost::asio::const_buffer b = *it;
      size_t n = peer_->WriteRoom(std::min(b.size(), peer_->writeLimit - total), error);
      if (error) return total > 0 ? (error = {}, total) : 0;
      peer_->written.append(static_cast<const char*>(b.data()), n);
      total += n;
      if (n < b.size()) break;
    }
    error = {};
    return total;
  }

  template <class Buffers, class Handler>
  void async_write_some(const Buffers& buffers, Handler handler) {
    ++peer_->asyncWrites;
    auto complete = Shared(std::move(handler));
    auto run = [this, buffers, complete, peer = peer_] {
      ErrorCode error;
      size_t n = peer->closed ? 0 : write_some(buffers, error);
      if (peer->closed) error = Aborted();
      peer->Post([complete, error, n] { (*complete)(error, n); });
    };
    Arm(peer_->pendingWrite_, !peer_->blocked_ || peer_->closed, std::move(run));
  }

  ReceiveTime Arrived() const { return peer_->arrived_; }
  void SetNoDelay() { peer_->noDelay = true; }
  bool HasUnreadInput() { return !peer_->input_.empty(); }
  boost::asio::ip::address RemoteAddress(ErrorCode& error) {
    error = {};
    return boost::asio::ip::make_address("192.0.2.7");
  }
  void ShutdownSend() { peer_->sendShut = true; }
  void Close();

 protected:
  static ErrorCode Aborted() { return boost::asio::error::operation_aborted; }

  // Handlers may be move-only; std::function needs a copyable target.
  template <class Handler>
  static std::shared_ptr<Handler> Shared(Handler handler) {
    return std::make_shared<Handler>(std::move(handler));
  }
  // Runs `run` now when `ready`, else once the peer changes.
  void Arm(std::function<void()>& pending, bool ready, std::function<void()> run);

  std::shared_ptr<Peer> peer_;
};

// A plain stream (file bodies go out by SendFile), or with kSecure a stream with a handshake
// whose file bodies are written from memory. With kHttp2 the connection takes HTTP/2 too: by the
// preface on a plain stream, as if ALPN chose "h2" on a secure one.
template <bool kSecureStream, bool kHttp2Stream = false>
class TestStream : public StreamBase {
 public:
  static constexpr bool kSecure = kSecureStream;
  static constexpr bool kHttp2 = kHttp2Stream;
  using StreamBase::StreamBase;

  bool NegotiatedHttp2() const { return true; }
  bool AdequateForHttp2() const { return true; }
  void CancelWait() { peer_->CancelWait(); }

  template <class Handler>
  void async_handshake(Handler handler) {
    auto complete = Shared(std::move(handler));
    peer_->Post([complete, error = peer_->handshakeError] { (*complete)(error); });
  }

  template <class Buffers>
  size_t WriteMore(const Buffers& buffers, ErrorCode& error) {
    ++peer_->moreWrites;
    return write_some(buffers, error);
  }
  std::string_view ServerName() const { return {}; }
  // Sends what the window takes of the file, read with pread.
  size_t SendFile(int file, uint64_t offset, size_t length, ErrorCode& error) {
    std::string piece(std::min(length, peer_->writeLimit), '\0');
    ssize_t n = ::pread(file, piece.data(), piece.size(), static_cast<off_t>(offset));
    if (n <= 0) {
      error = boost::asio::error::eof;
      return 0;
    }
    return write_some(boost::asio::buffer(piece.data(), static_cast<size_t>(n)), error);
  }
};

using PlainTestStream = TestStream<false>;
using SecureTestStream = TestStream<true>;
using Http2TestStream = TestStream<false, true>;

}  // namespace appweb::http::testing
