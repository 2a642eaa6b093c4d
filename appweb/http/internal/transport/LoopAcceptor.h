#pragma once
// The descriptors a listening socket is accepted from: the endpoint's own (ListeningSocket),
// held outside every event loop, and one duplicate per worker loop (LoopAcceptor) that the
// loop waits on in its own epoll set and accepts from itself, so a new connection is accepted
// and served on the same loop with no hand-off between threads.
//
// Each duplicate is registered with EPOLLEXCLUSIVE, so a new connection wakes one idle loop
// rather than all of them, and level-triggered, so a loop that comes back to wait while
// connections are still queued takes the next. The kernel wakes exclusive waiters in the order
// they registered, passing over loops that are busy; a loop that took a few connections moves
// itself to the back of that order (Rotate), so sequential connections spread over the idle
// loops instead of all landing on the first.
//
// Threads: a LoopAcceptor is made, waited on, accepted from and destroyed on its loop. Detach
// and Attach may be called from any thread, serialised by the caller (the endpoint's lock).

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <memory>
#include <type_traits>

#include "appweb/runtime/internal/ReactorSocket.h"

namespace appweb {

// A socket bound to one loop: its plain executor is a pointer, where a polymorphic one would
// cost a connection tens of bytes more.
using LoopSocket =
    boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;

// Records in asio's state of `socket` what accept4 made its descriptor: non-blocking already,
// where asio's own non_blocking(true) would set it again with an ioctl, and no duplicate of
// another, so that closing it leaves the epoll set by itself (asio removes a descriptor it may
// share with an epoll_ctl call first).
// REQUIRES: the descriptor is non-blocking and has not been duplicated.
void AdoptAccepted(LoopSocket& socket);

// A listening socket owned by descriptor alone. Keeping it out of every reactor means no loop
// is woken by it: the loops wait on their own duplicates.
class ListeningSocket {
 public:
  ListeningSocket(int descriptor, boost::asio::ip::tcp protocol)
      : descriptor_(descriptor), protocol_(protocol) {}
  ~ListeningSocket();
  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;

  int descriptor() const { return descriptor_; }
  boost::asio::ip::tcp protocol() const { return protocol_; }
  // The local port, or 0 when it cannot be read.
  unsigned short port() const;
  // Takes the socket out of the listening state at once, for every descriptor of it.
  void StopListening();

 private:
  int descriptor_;
  boost::asio::ip::tcp protocol_;
};

class LoopAcceptor {
 public:
  using Socket = boost::asio::basic_socket_acceptor<boost::asio::ip::tcp,
                                                    boost::asio::io_context::executor_type>;

  // A duplicate of `listening` that `loop` waits on. Null with `ec` set when the duplicate
  // cannot be made or registered.
  // REQUIRES: runs on loop.
  static std::unique_ptr<LoopAcceptor> Open(boost::asio::io_context& loop,
                                            const ListeningSocket& listening,
                                            boost::system::error_code& ec);
  // Leaves the epoll set before the descriptor closes: other duplicates keep the socket open,
  // and epoll drops a registration only when the socket itself closes.
  ~LoopAcceptor();
  LoopAcceptor(const LoopAcceptor&) = delete;
  LoopAcceptor& operator=(const LoopAcceptor&) = delete;

  // Calls handler(error_code) once the socket may have a connection to accept (or the wait was
  // cancelled: boost::asio::error::operation_aborted). Wakes come only while attached.
  //
  // Waiting costs no system call: asio's own async_wait would re-register the descriptor
  // (epoll_ctl MOD, which the kernel refuses for an exclusive registration anyway). The wait
  // is an ArmedWait instead: the registration is level-triggered, so a connection still queued
  // when the wait is queued is reported by the next epoll_wait, and one reported while no wait
  // was queued completes the next wait at once. Either way the caller accepts until EAGAIN or
  // takes one and waits again; a wake whose connection another loop took costs one accept4.
  // REQUIRES: runs on the loop.
  template <typename Handler>
  void Wait(Handler&& handler) {
    namespace detail = boost::asio::detail;
    using Op = reactor::ArmedWait<std::decay_t<Handler>, Socket::executor_type>;
    std::decay_t<Handler> waiter(std::forward<Handler>(handler));
    typename Op::ptr p = {detail::addressof(waiter), Op::ptr::allocate(waiter), nullptr};
    p.p = new (p.v) Op(waiter, socket_.get_executor());
    StartWait(p.p);
    p.v = p.p = nullptr;
  }

  // Accepts one connection, non-blocking and close-on-exec: its descriptor and its peer's
  // address in `peer` (which accept4 reports at no cost, where a lookup later takes a system
  // call), or -1 with the errno of accept4 in `error` (EAGAIN when none is queued).
  // REQUIRES: runs on the loop.
  int AcceptOne(int& error, boost::asio::ip::tcp::endpoint& peer);

  // Moves this loop to the back of the order in which idle loops are woken.
  void Rotate();
  // Stops and restarts the wakes of this loop. Attach reports a connection already queued.
  void Detach();
  void Attach();

  // True when wakes are exclusive (false only on kernels without EPOLLEXCLUSIVE).
  bool exclusive() const { return exclusive_; }
  boost::asio::io_context& loop() { return socket_.get_executor().context(); }

 private:
  explicit LoopAcceptor(boost::asio::io_context& loop) : socket_(loop) {}
  // Replaces the reactor's own registration of the descriptor by one of ours.
  bool Register();
  // Queues `wait` on the descriptor's read operations, to be tried at once if an event came
  // since the last wait completed.
  void StartWait(boost::asio::detail::reactor_op* wait);

  Socket socket_;
  int epoll_ = -1;
  void* reactorData_ = nullptr;
  bool attached_ = false;
  bool exclusive_ = true;
};

// What a failed accept4 means for the loop that called it.
enum class AcceptFailure {
  kDrained,  // no connection is queued: wait for the next one
  kTryNext,  // this client went away before it was taken: take the next one
  kBackOff,  // descriptors or memory ran out (or the socket failed): retry after a pause
};

AcceptFailure ClassifyAcceptError(int error);

// The pause after `previous` (zero: the first failure in a row): 10 ms doubling to 1 s.
std::chrono::milliseconds NextAcceptBackoff(std::chrono::milliseconds previous);

}  // namespace appweb
