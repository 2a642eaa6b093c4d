// Event: a platform event with manual or automatic reset.
//
// Set() signals the event. A manual-reset event stays signalled and lets every present and
// future Wait() pass; an automatic-reset event lets exactly one Wait() pass and then returns to
// not signalled (a Set() with no waiter is kept for the next one). Set and Wait may be called
// from any thread; the object itself must outlive all of them.
#pragma once

#include <pthread.h>

namespace vx::qsa::osdep {

class Event {
 public:
  // Throws WinError (vx/qsa/osdep/Event, line 25) when the platform cannot make the event.
  Event(bool manual_reset, bool initially_signalled);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  ~Event();

  void Set();
  // Blocks without a time limit until the event is signalled. Throws WinError
  // (vx/qsa/osdep/Event, line 57) when the wait fails.
  void Wait();

 private:
  pthread_mutex_t mutex_;
  pthread_cond_t signalled_changed_;
  bool manual_reset_;
  bool signalled_;
};

}  // namespace vx::qsa::osdep
