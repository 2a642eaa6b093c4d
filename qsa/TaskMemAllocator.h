// TaskMemAllocator: the process-wide allocator behind the support library's strings and status
// records (malloc, realloc and free of the C library).
//
// Blocks that cross to another module (the trace engine fills ErrorStatus records) are made and
// freed here on both sides. Thread-safe.
#pragma once

#include <cstddef>

namespace vx::qsa {

class TaskMemAllocator {
 public:
  // A new block of `size` bytes (a valid block also for 0). Throws std::bad_alloc.
  static void* Allocate(std::size_t size);
  // Resizes `block` (null: allocates), keeping its contents up to the smaller size; the block
  // may move. Throws std::bad_alloc on failure, leaving `block` as it was. A size of 0 frees
  // the block and returns null.
  static void* Reallocate(void* block, std::size_t size);
  // As Reallocate, but returns null on failure instead of throwing.
  static void* TryReallocate(void* block, std::size_t size) noexcept;
  // Frees `block`; null is ignored.
  static void Free(void* block) noexcept;
};

}  // namespace vx::qsa
