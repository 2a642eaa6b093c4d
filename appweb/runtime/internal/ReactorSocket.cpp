#include "appweb/runtime/internal/ReactorSocket.h"

#include <boost/asio/io_context.hpp>

namespace appweb::reactor {

static_assert(std::is_same_v<detail::reactor, detail::epoll_reactor>,
              "ArmedWait is written for the epoll reactor");

detail::epoll_reactor& ReactorOf(boost::asio::io_context& loop) {
  // Not cached per thread: a test's loop may be made again at the address of a destroyed one.
  return boost::asio::use_service<detail::epoll_reactor>(loop);
}

}  // namespace appweb::reactor
