#pragma once
// Steering connections to chosen worker loops: a loop held inside a handler accepts nothing, so
// a connection made meanwhile goes to another loop (or waits in the listening socket's queue
// when every loop is held).

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <future>
#include <latch>
#include <map>
#include <vector>

#include "appweb/http.h"

namespace appweb::testing {

// Holds the given loops inside a handler until Release (or destruction), so that nothing else
// runs on them: whatever connects meanwhile waits in the listening socket's queue.
class LoopBlocker {
 public:
  explicit LoopBlocker(const std::vector<boost::asio::io_context*>& loops);
  ~LoopBlocker() { Release(); }
  LoopBlocker(const LoopBlocker&) = delete;
  LoopBlocker& operator=(const LoopBlocker&) = delete;
  void Release();

 private:
  std::latch entered_;
  std::promise<void> release_;
  std::shared_future<void> released_;
  bool done_ = false;
};

// Connections each loop has accepted for the endpoint, ever.
std::map<boost::asio::io_context*, uint64_t> ServedByLoop(HttpEndpoint* endpoint);

}  // namespace appweb::testing
