#include "tests/integration/appweb/LoopBlocker.h"

#include <boost/asio/post.hpp>
#include <mutex>

#include "appweb/http/internal/transport/Listener.h"
#include "appweb/model/internal/Endpoint.h"

namespace appweb::testing {

LoopBlocker::LoopBlocker(const std::vector<boost::asio::io_context*>& loops)
    : entered_(static_cast<std::ptrdiff_t>(loops.size())), released_(release_.get_future()) {
  for (boost::asio::io_context* loop : loops) {
    // The handler holds its own share of the release, since the blocker may be gone by the
    // time the handler returns.
    boost::asio::post(*loop, [this, released = released_] {
      entered_.count_down();
      released.wait();
    });
  }
  entered_.wait();
}

void LoopBlocker::Release() {
  if (!done_) release_.set_value();
  done_ = true;
}

std::map<boost::asio::io_context*, uint64_t> ServedByLoop(HttpEndpoint* endpoint) {
  EndpointState& state = *endpoint->data->listener;
  std::lock_guard<std::mutex> guard(state.lock);
  std::map<boost::asio::io_context*, uint64_t> served;
  for (auto& shard : state.shards) served[&shard->loop] = shard->served.load();
  return served;
}

}  // namespace appweb::testing
