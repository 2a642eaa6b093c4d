#pragma once
// MprMainEventThread: the one thread of the process that owns the Appweb runtime. It creates
// and starts the runtime, reports that through its started signal, services the runtime's main
// event queue until the runtime stops, and destroys the runtime.

#include <cstdint>

#include "qsa/osdep/Event.h"
#include "qsa/osdep/Thread.h"

namespace vx::webserver::internal {

class MprMainEventThread : public vx::qsa::osdep::Thread {
 public:
  MprMainEventThread();
  // Joins the thread.
  ~MprMainEventThread() override;

  // Blocks until Run has made the runtime or given up. Consumes the signal (automatic reset).
  void WaitStarted();

 protected:
  // REQUIRES: runs on the new thread.
  uint32_t Run() override;

 private:
  vx::qsa::osdep::Event started_;
};

}  // namespace vx::webserver::internal
