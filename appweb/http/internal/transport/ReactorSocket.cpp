/*
 * Finds a loop's epoll reactor, remembering the last one per thread so that repeated calls for the
 * same loop skip asio's service lookup.
 */
#include "appweb/http/internal/transport/ReactorSocket.h"

#include <boost/asio/io_context.hpp>

namespace appweb::http::reactor {

static_assert(std::is_same_v<detail::reactor, detail::epoll_reactor>,
              "ArmedWait is written for the epoll reactor");

detail::epoll_reactor& ReactorOf(boost::asio::io_context& loop) {
  thread_local boost::asio::io_context* tLoop = nullptr;
  thread_local detail::epoll_reactor* tReactor = nullptr;
  if (tLoop != &loop) {
    tReactor = &boost::asio::use_service<detail::epoll_reactor>(loop);
    // Set after the lookup, so a throw there leaves the old pair matched.
    tLoop = &loop;
  }
  return *tReactor;
}

}  // namespace appweb::http::reactor
