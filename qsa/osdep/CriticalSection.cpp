/*
 * Passes locking on to a recursive mutex; the guard's pointer becomes null on an early Unlock,
 * which tells the destructor that nothing is left to release.
 */
#include "qsa/osdep/CriticalSection.h"

namespace vx::qsa::osdep {

CriticalSection::~CriticalSection() = default;

void CriticalSection::Lock() {
  mutex_.lock();
}
void CriticalSection::Unlock() {
  mutex_.unlock();
}

CriticalSectionLock::CriticalSectionLock(CriticalSection& section) : section_(&section) {
  section_->Lock();
}

CriticalSectionLock::~CriticalSectionLock() {
  if (section_ != nullptr) section_->Unlock();
}

void CriticalSectionLock::Unlock() {
  section_->Unlock();
  section_ = nullptr;
}

}  // namespace vx::qsa::osdep
