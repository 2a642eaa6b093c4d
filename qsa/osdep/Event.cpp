/*
 * Builds the event from a flag, a mutex that guards it and a condition variable that announces its
 * change. Set raises the flag under the mutex, and Wait sleeps until it sees the flag raised.
 */
#include "qsa/osdep/Event.h"

#include "qsa/osdep/OSError.h"

namespace vx::qsa::osdep {
namespace {

constexpr char kSourceFile[] = "vx/qsa/osdep/Event";

}  // namespace

Event::Event(bool manual_reset, bool initially_signalled)
    : manual_reset_(manual_reset), signalled_(initially_signalled) {
  if (int rc = pthread_mutex_init(&mutex_, nullptr); rc != 0) {
    exception::Throw(WinError::FromErrno(rc), kSourceFile, 25);
  }
  if (int rc = pthread_cond_init(&signalled_changed_, nullptr); rc != 0) {
    // The destructor does not run when a constructor throws, so the mutex is released by hand.
    pthread_mutex_destroy(&mutex_);
    exception::Throw(WinError::FromErrno(rc), kSourceFile, 25);
  }
}

Event::~Event() {
  pthread_cond_destroy(&signalled_changed_);
  pthread_mutex_destroy(&mutex_);
}

void Event::Set() {
  pthread_mutex_lock(&mutex_);
  signalled_ = true;
  if (manual_reset_) {
    pthread_cond_broadcast(&signalled_changed_);
  } else {
    pthread_cond_signal(&signalled_changed_);
  }
  pthread_mutex_unlock(&mutex_);
}

void Event::Wait() {
  if (int rc = pthread_mutex_lock(&mutex_); rc != 0) {
    exception::Throw(WinError::FromErrno(rc), kSourceFile, 57);
  }
  // The flag is tested again after each wake-up, since a wake-up can be spurious or another waiter
  // may have taken the signal first.
  while (!signalled_) {
    if (int rc = pthread_cond_wait(&signalled_changed_, &mutex_); rc != 0) {
      pthread_mutex_unlock(&mutex_);
      exception::Throw(WinError::FromErrno(rc), kSourceFile, 57);
    }
  }
  if (!manual_reset_) signalled_ = false;
  pthread_mutex_unlock(&mutex_);
}

}  // namespace vx::qsa::osdep
