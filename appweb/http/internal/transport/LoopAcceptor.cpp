#include "appweb/http/internal/transport/LoopAcceptor.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/detail/epoll_reactor.hpp>
#include <boost/asio/detail/socket_ops.hpp>
#include <cerrno>
#include <type_traits>

namespace appweb {
namespace asio = boost::asio;

namespace {

// Asio registers every descriptor in its loop's epoll set with fixed flags, EPOLLEXCLUSIVE not
// among them, and lets no one change them. The registration is ours to make, then: it needs
// the loop's epoll descriptor and the reactor's record of the descriptor (what an epoll event
// carries back, so that the reactor runs the waits queued on it). Both are private members.
// An explicit instantiation may name private members, which is the one standard way to reach
// them; the static_assert below stops the build if asio's layout ever stops matching.
static_assert(std::is_same_v<asio::detail::reactor, asio::detail::epoll_reactor>,
              "loop acceptors register with asio's epoll reactor");

template <typename Tag, typename Tag::Type Member>
struct Reveal {
  friend typename Tag::Type Revealed(Tag) { return Member; }
};

struct EpollDescriptorOf {
  using Type = int asio::detail::epoll_reactor::*;
  friend Type Revealed(EpollDescriptorOf);
};
template struct Reveal<EpollDescriptorOf, &asio::detail::epoll_reactor::epoll_fd_>;

struct ImplementationOf {
  using Type = asio::detail::io_object_impl<asio::detail::reactive_socket_service<asio::ip::tcp>,
                                            asio::io_context::executor_type>
      LoopAcceptor::Socket::*;
  friend Type Revealed(ImplementationOf);
};
template struct Reveal<ImplementationOf, &LoopAcceptor::Socket::impl_>;

// Level-triggered: a loop that took one connection and comes back to wait is told at once
// that more are queued, with no new registration. Edge-triggered, a connection queued behind
// the one taken would wait for the next arrival.
constexpr uint32_t kExclusiveEvents = EPOLLIN | EPOLLERR | EPOLLHUP | EPOLLEXCLUSIVE;
// For kernels that refuse EPOLLEXCLUSIVE (before Linux 4.5).
constexpr uint32_t kSharedEvents = EPOLLIN | EPOLLERR | EPOLLHUP | EPOLLPRI;

// A view of an asio socket that reaches its implementation, a protected member of every asio
// socket, to record state that asio would otherwise set with a system call of its own.
class SocketState : public LoopSocket {
 public:
  static void MarkAccepted(LoopSocket& socket) {
    namespace ops = asio::detail::socket_ops;
    auto& implementation = (socket.*(&SocketState::impl_)).get_implementation();
    implementation.state_ |= ops::non_blocking;
    implementation.state_ &= static_cast<ops::state_type>(~ops::possible_dup);
  }
};

constexpr auto kFirstBackoff = std::chrono::milliseconds(10);
constexpr auto kLongestBackoff = std::chrono::milliseconds(1000);

}  // namespace

void AdoptAccepted(LoopSocket& socket) {
  SocketState::MarkAccepted(socket);
}

ListeningSocket::~ListeningSocket() {
  ::close(descriptor_);
}

unsigned short ListeningSocket::port() const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(descriptor_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  }
  return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

void ListeningSocket::StopListening() {
  ::shutdown(descriptor_, SHUT_RD);
}

std::unique_ptr<LoopAcceptor> LoopAcceptor::Open(asio::io_context& loop,
                                                 const ListeningSocket& listening,
                                                 boost::system::error_code& ec) {
  const int descriptor = ::fcntl(listening.descriptor(), F_DUPFD_CLOEXEC, 0);
  if (descriptor < 0) {
    ec.assign(errno, boost::system::system_category());
    return nullptr;
  }
  std::unique_ptr<LoopAcceptor> acceptor(new LoopAcceptor(loop));
  acceptor->socket_.assign(listening.protocol(), descriptor, ec);
  if (ec) {
    ::close(descriptor);
    return nullptr;
  }
  // accept4 must never block a loop. The flag belongs to the socket, so every duplicate shares
  // it; set here, since the waits (see Wait) leave the descriptor's flags alone.
  acceptor->socket_.non_blocking(true, ec);
  if (ec) return nullptr;
  if (!acceptor->Register()) {
    ec.assign(errno, boost::system::system_category());
    return nullptr;
  }
  return acceptor;
}

bool LoopAcceptor::Register() {
  auto& reactor = asio::use_service<asio::detail::epoll_reactor>(loop());
  epoll_ = reactor.*Revealed(EpollDescriptorOf{});
  reactorData_ = (socket_.*Revealed(ImplementationOf{})).get_implementation().reactor_data_;
  epoll_event event{};
  event.data.ptr = reactorData_;
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, socket_.native_handle(), &event);
  Attach();
  return attached_;
}

void LoopAcceptor::StartWait(asio::detail::reactor_op* wait) {
  auto* descriptorData =
      static_cast<asio::detail::epoll_reactor::per_descriptor_data>(reactorData_);
  reactor::ReactorOf(loop()).start_op(asio::detail::epoll_reactor::read_op, socket_.native_handle(),
                                      descriptorData, wait,
                                      /*is_continuation=*/false, /*allow_speculative=*/true);
}

LoopAcceptor::~LoopAcceptor() {
  Detach();
  boost::system::error_code ignored;
  // release() leaves the reactor without closing; the reactor would skip its own removal
  // from the epoll set on close(), which with other duplicates open would leave it behind.
  const int descriptor = socket_.release(ignored);
  if (descriptor >= 0) ::close(descriptor);
}

int LoopAcceptor::AcceptOne(int& error, boost::asio::ip::tcp::endpoint& peer) {
  auto length = static_cast<socklen_t>(peer.capacity());
  const int descriptor =
      ::accept4(socket_.native_handle(), peer.data(), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
  error = descriptor < 0 ? errno : 0;
  if (descriptor >= 0) peer.resize(length);
  return descriptor;
}

void LoopAcceptor::Rotate() {
  if (!attached_ || !exclusive_) return;
  Detach();
  Attach();
}

void LoopAcceptor::Detach() {
  if (!attached_) return;
  epoll_event event{};
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, socket_.native_handle(), &event);
  attached_ = false;
}

void LoopAcceptor::Attach() {
  if (attached_) return;
  epoll_event event{};
  event.data.ptr = reactorData_;
  event.events = exclusive_ ? kExclusiveEvents : kSharedEvents;
  int result = ::epoll_ctl(epoll_, EPOLL_CTL_ADD, socket_.native_handle(), &event);
  if (result != 0 && errno == EINVAL && exclusive_) {
    exclusive_ = false;
    event.events = kSharedEvents;
    result = ::epoll_ctl(epoll_, EPOLL_CTL_ADD, socket_.native_handle(), &event);
  }
  attached_ = result == 0;
}

AcceptFailure ClassifyAcceptError(int error) {
  switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return AcceptFailure::kDrained;
    // Linux hands the pending network errors of a connection to accept: they end that
    // connection only.
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case ETIMEDOUT:
      return AcceptFailure::kTryNext;
    default:
      // EMFILE, ENFILE, ENOBUFS, ENOMEM and anything unforeseen: retrying at once would spin.
      return AcceptFailure::kBackOff;
  }
}

std::chrono::milliseconds NextAcceptBackoff(std::chrono::milliseconds previous) {
  if (previous < kFirstBackoff) return kFirstBackoff;
  return std::min(previous * 2, kLongestBackoff);
}

}  // namespace appweb
