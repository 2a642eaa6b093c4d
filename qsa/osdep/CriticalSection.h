// CriticalSection: the support library's recursive lock, and CriticalSectionLock, the scope
// guard through which every user takes it.
//
// A thread that holds the lock may take it again and releases it as often. The lock is not
// copied or moved; process-wide locks are static objects.
#pragma once

#include <mutex>

namespace vx::qsa::osdep {

class CriticalSection {
 public:
  CriticalSection() = default;
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
  ~CriticalSection();

  // Blocks until the calling thread holds the lock; recursive.
  void Lock();
  // REQUIRES: the calling thread holds the lock.
  void Unlock();

 private:
  std::recursive_mutex mutex_;
};

// Holds a CriticalSection from construction to destruction (or to an early Unlock), so that
// the lock is also released when an exception passes.
class CriticalSectionLock {
 public:
  explicit CriticalSectionLock(CriticalSection& section);
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;
  ~CriticalSectionLock();

  // Releases the lock before the end of the scope; the destructor then does nothing.
  // REQUIRES: the guard still holds the lock.
  void Unlock();

 private:
  CriticalSection* section_;
};

}  // namespace vx::qsa::osdep
