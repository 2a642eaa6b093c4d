#include "appweb/runtime/internal/ReactorSocket.h"

#include <atomic>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>

namespace appweb::reactor {
namespace {

static_assert(std::is_same_v<detail::reactor, detail::epoll_reactor>,
              "ArmedWait is written for the epoll reactor");

// How many loops that cached their reactor have ended. A loop may be made again at the
// address of one that ended (tests do), so a thread's cache holds only while this stays.
std::atomic<uint64_t> gLoopsEnded{0};

// Lives in every loop a thread cached the reactor of, and counts the loop's end.
class EndNotice : public boost::asio::execution_context::service {
 public:
  static boost::asio::execution_context::id id;
  explicit EndNotice(boost::asio::execution_context& loop) : service(loop) {}
  ~EndNotice() override { gLoopsEnded.fetch_add(1, std::memory_order_release); }

 private:
  void shutdown() override {}
};

boost::asio::execution_context::id EndNotice::id;

}  // namespace

detail::epoll_reactor& ReactorOf(boost::asio::io_context& loop) {
  // The lookup takes the loop's service lock and walks its services: once per thread and loop.
  thread_local boost::asio::io_context* tLoop = nullptr;
  thread_local detail::epoll_reactor* tReactor = nullptr;
  thread_local uint64_t tEnded = 0;
  const uint64_t ended = gLoopsEnded.load(std::memory_order_acquire);
  if (tLoop != &loop || tEnded != ended) {
    boost::asio::use_service<EndNotice>(loop);
    tReactor = &boost::asio::use_service<detail::epoll_reactor>(loop);
    tLoop = &loop;
    tEnded = ended;
  }
  return *tReactor;
}

}  // namespace appweb::reactor
