#include "tests/support/BoundedRun.h"

#include <future>
#include <thread>

bool FinishesWithin(std::chrono::milliseconds limit, std::function<void()> body) {
  std::packaged_task<void()> task(std::move(body));
  std::future<void> done = task.get_future();
  std::thread runner(std::move(task));
  if (done.wait_for(limit) == std::future_status::ready) {
    runner.join();
    done.get();
    return true;
  }
  // Joining would hang the test with the body; the process ends it when the tests are over.
  runner.detach();
  return false;
}
