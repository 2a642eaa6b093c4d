// Thread: the support library's abstract thread.
//
// A class derives from Thread, implements Run() and calls Start() once. The new thread is
// created held at a start gate, named, and only then let through to run Run(); Run()'s result
// is the thread's exit code. The destructor leaves the platform thread alone: a derived class
// joins in its own destructor, before its members go.
#pragma once

#include <pthread.h>

#include <cstdint>

namespace vx::qsa::osdep {

class Thread {
 public:
  Thread() = default;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  virtual ~Thread();

  // Creates the thread and lets it run Run(). A non-null name is given to the thread, cut to
  // the platform's 15 bytes; stack_size 0 takes the platform's default, and smaller sizes than
  // the platform's minimum are raised to it. Throws WinError (vx/qsa/osdep/Thread) at line 413
  // when no thread could be created, and at line 420 when it could not be let through the gate
  // (the thread has then ended without running Run()).
  // REQUIRES: called once per object.
  void Start(const char* name, std::uint32_t stack_size);

  // Waits without a time limit for the thread to end and lets go of it. Does nothing when the
  // thread was not started or was already let go of.
  void Join();
  // Waits without a time limit for the thread to end; the thread stays held for Join().
  void Wait();

 protected:
  // The body of the new thread; the result is its exit code.
  virtual std::uint32_t Run() = 0;

 private:
  static void* Entry(void* self);

  pthread_t handle_{};
  bool started_ = false;
  bool ended_ = false;
  // The read end of the start gate; the new thread closes it.
  int gate_fd_ = -1;
};

}  // namespace vx::qsa::osdep
