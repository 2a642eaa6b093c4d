#pragma once
// Room for the operation of an idle connection's wait for its next request. The reactor would
// take it from a small cache of the loop's thread, which thousands of idle connections empty
// at once; here it is the connection's own, so waiting costs no heap work however many
// connections wait. Reads (a request arriving in pieces, TLS records) take asio's cache of the
// loop's thread, which serves them in the steady state: they complete on that thread.
//
// The allocator is one pointer, to the connection (`Owner`: AllocateWait, DeallocateWait),
// since it is kept inside the very operation it allocates; the flag that says the room is
// taken lives with the connection's other flags rather than padding the room.

#include <cstddef>

namespace appweb::http {

// A reactor wait on a plain socket with its handler and executor (104 bytes with Boost 1.81;
// a larger one falls back to the heap, which the steady-allocation test would show).
inline constexpr size_t kWaitOperationSize = 104;

template <class T, class Owner>
struct WaitAllocator {
  using value_type = T;
  explicit WaitAllocator(Owner& o) : owner(&o) {}
  template <class U>
  WaitAllocator(const WaitAllocator<U, Owner>& other) : owner(other.owner) {}
  T* allocate(size_t n) {
    // The room is aligned for pointers, which is all a reactor operation holds.
    static_assert(alignof(T) <= alignof(void*));
    return static_cast<T*>(owner->AllocateWait(n * sizeof(T)));
  }
  void deallocate(T* p, size_t) { owner->DeallocateWait(p); }
  bool operator==(const WaitAllocator& other) const { return owner == other.owner; }

  Owner* owner;
};

}  // namespace appweb::http
