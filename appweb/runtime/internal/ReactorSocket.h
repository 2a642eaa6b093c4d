#pragma once
// A loop's TCP socket whose wait for readability costs no system call when nothing can have
// been missed.
//
// asio's own async_wait re-registers the descriptor with epoll (epoll_ctl MOD) on every wait:
// the socket is registered edge-triggered, and the reactor cannot tell whether an edge came
// and went while nothing waited. It does keep that fact per descriptor for its speculative
// reads: every event sets it, and an operation that reports the descriptor exhausted clears
// it; a speculative operation started while it is clear is queued without a system call.
// ArmedWait is such an operation: it completes as soon as it is performed and reports the
// descriptor exhausted. Started after an unseen event it completes at once (posted), and the
// caller's read finds what is there; otherwise it is queued and the next edge completes it.
//
// Reporting "exhausted" is true only if the caller then reads until the socket is drained. So
// the socket notes whether its last read drained it (fewer bytes than asked, or would_block;
// a reader that receives through Receive, such as a TLS BIO, counts too): only then does a
// wait for readability take the quiet path, and an asynchronous read after a read that filled
// its buffer starts with a read of its own instead of trusting an edge that may already be
// gone.
//
// Every read goes through recvmsg, so the socket also keeps the kernel's stamp of its latest
// read that returned bytes (Arrived; see ReceiveStamp): no byte read so far arrived after it.
// An asynchronous read is therefore a wait for readability followed by such a read, never
// asio's own, which would drop the stamp. Everything else is the socket's own.
//
// Built on the reactor's operation interface (asio's detail namespace) of the epoll reactor.
// REQUIRES: every member runs on the socket's loop, which one thread runs.

#include <boost/asio/detail/buffer_sequence_adapter.hpp>
#include <boost/asio/detail/epoll_reactor.hpp>
#include <boost/asio/detail/fenced_block.hpp>
#include <boost/asio/detail/handler_alloc_helpers.hpp>
#include <boost/asio/detail/handler_work.hpp>
#include <boost/asio/detail/memory.hpp>
#include <boost/asio/detail/reactor_op.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/socket_base.hpp>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "appweb/runtime/internal/ReceiveStamp.h"

namespace appweb {

namespace reactor {

namespace detail = boost::asio::detail;
using ErrorCode = boost::system::error_code;

// A wait for readability that reports the descriptor exhausted when performed (see above).
template <class Handler, class IoExecutor>
class ArmedWait : public detail::reactor_op {
 public:
  BOOST_ASIO_DEFINE_HANDLER_PTR(ArmedWait);

  ArmedWait(Handler& handler, const IoExecutor& executor)
      : reactor_op(ErrorCode(), &ArmedWait::Perform, &ArmedWait::Complete),
        handler_(std::move(handler)),
        work_(handler_, executor) {}

  static status Perform(reactor_op*) { return done_and_exhausted; }

  static void Complete(void* owner, detail::operation* base, const ErrorCode&, std::size_t) {
    auto* self = static_cast<ArmedWait*>(base);
    ptr p = {detail::addressof(self->handler_), self, self};
    detail::handler_work<Handler, IoExecutor> work(std::move(self->work_));
    // The handler moves out before the operation's memory goes back to its allocator, which
    // the handler itself may own.
    detail::binder1<Handler, ErrorCode> bound(self->handler_, self->ec_);
    p.h = detail::addressof(bound.handler_);
    p.reset();
    if (owner != nullptr) {
      detail::fenced_block block(detail::fenced_block::half);
      work.complete(bound, bound.handler_);
    }
  }

 private:
  Handler handler_;
  detail::handler_work<Handler, IoExecutor> work_;
};

// The reactor of `loop`.
detail::epoll_reactor& ReactorOf(boost::asio::io_context& loop);

}  // namespace reactor

class ReactorSocket
    : public boost::asio::basic_stream_socket<boost::asio::ip::tcp,
                                              boost::asio::io_context::executor_type> {
 public:
  using Base = boost::asio::basic_stream_socket<boost::asio::ip::tcp,
                                                boost::asio::io_context::executor_type>;
  using ErrorCode = boost::system::error_code;

  explicit ReactorSocket(Base socket) : Base(std::move(socket)) {}

  // One recvmsg of up to `size` bytes into `data`, as ReceiveStamped reports it.
  ptrdiff_t Receive(void* data, size_t size) {
    iovec part{data, size};
    const ptrdiff_t got = ReceiveInto(&part, 1);
    drained_ = got < 0 || static_cast<size_t>(got) < size;
    return got;
  }

  // The stamp of the latest read that returned bytes, or kNoStamp (see ReceiveStamp).
  ReceiveTime Arrived() const {
    return ReceiveTime(std::chrono::nanoseconds(static_cast<int64_t>(arrivedNs_)));
  }

  template <class Buffers>
  size_t read_some(const Buffers& buffers, ErrorCode& error) {
    boost::asio::detail::buffer_sequence_adapter<boost::asio::mutable_buffer, Buffers> parts(
        buffers);
    if (parts.all_empty()) {
      error = {};
      return 0;
    }
    ptrdiff_t got = ReceiveInto(parts.buffers(), parts.count());
    drained_ = got <= 0 || static_cast<size_t>(got) < parts.total_size();
    if (got > 0) {
      error = {};
      return static_cast<size_t>(got);
    }
    if (got == 0) {
      error = boost::asio::error::eof;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      error = boost::asio::error::would_block;
    } else {
      error = ErrorCode(errno, boost::system::system_category());
    }
    return 0;
  }

  template <class Buffers, class Handler>
  void async_read_some(const Buffers& buffers, Handler&& handler) {
    if (drained_) {
      ReadWhenReadable(buffers, std::forward<Handler>(handler));
      return;
    }
    // Bytes may be left with no edge to come: read them first.
    boost::asio::post(get_executor(),
                      [this, buffers, handler = std::forward<Handler>(handler)]() mutable {
                        ReadNow(buffers, std::move(handler));
                      });
  }

  template <class Handler>
  void async_wait(wait_type wait, Handler&& handler) {
    if (wait != wait_read || !drained_) {
      Base::async_wait(wait, std::forward<Handler>(handler));
      return;
    }
    WaitArmed(std::forward<Handler>(handler));
  }

 private:
  ptrdiff_t ReceiveInto(iovec* parts, size_t count) {
    ReceiveTime stamp = Arrived();
    const ptrdiff_t got = ReceiveStamped(native_handle(), parts, count, stamp);
    const int64_t ns = std::chrono::nanoseconds(stamp.time_since_epoch()).count();
    arrivedNs_ = static_cast<uint64_t>(ns > 0 ? ns : 0);
    return got;
  }

  template <class Buffers, class Handler>
  void ReadNow(const Buffers& buffers, Handler&& handler) {
    ErrorCode error;
    size_t n = read_some(buffers, error);
    if (error == boost::asio::error::would_block) {
      ReadWhenReadable(buffers, std::forward<Handler>(handler));
    } else {
      handler(error, n);
    }
  }

  template <class Buffers, class Handler>
  void ReadWhenReadable(const Buffers& buffers, Handler&& handler) {
    async_wait(wait_read, [this, buffers, handler = std::forward<Handler>(handler)](
                              const ErrorCode& error) mutable {
      if (error) {
        handler(error, 0);
      } else {
        ReadNow(buffers, std::move(handler));
      }
    });
  }

  template <class Handler>
  void WaitArmed(Handler&& handler) {
    namespace detail = boost::asio::detail;
    using Op = reactor::ArmedWait<std::decay_t<Handler>, executor_type>;
    auto& impl = impl_.get_implementation();
    typename Op::ptr p = {detail::addressof(handler), Op::ptr::allocate(handler), nullptr};
    p.p = new (p.v) Op(handler, impl_.get_executor());
    reactor::ReactorOf(get_executor().context())
        .start_op(detail::epoll_reactor::read_op, impl.socket_, impl.reactor_data_, p.p,
                  /*is_continuation=*/false, /*allow_speculative=*/true);
    p.v = p.p = nullptr;
  }

  // One word for both, as every idle connection keeps them: the stamp in nanoseconds since the
  // epoch (0: kNoStamp), and whether the last read drained the socket.
  uint64_t arrivedNs_ : 63 = 0;
  uint64_t drained_ : 1 = 1;
};

}  // namespace appweb
