// A tiny module for the SharedLibrary tests: two exported functions and a load counter that
// shows whether the module was unloaded in between.
#include <atomic>

namespace {
std::atomic<int> calls{0};
}  // namespace

extern "C" __attribute__((visibility("default"))) int OsdepTestAnswer() {
  return 42;
}
extern "C" __attribute__((visibility("default"))) int OsdepTestCount() {
  return ++calls;
}
