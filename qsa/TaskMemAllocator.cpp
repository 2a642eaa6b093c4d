/*
 * Routes allocations, resizes and releases through the table from CurrentTaskMemFunctions, looked
 * up anew on each call, and turns a failed request into std::bad_alloc except in TryReallocate,
 * which returns null.
 */
#include "qsa/TaskMemAllocator.h"

#include <new>

#include "qsa/internal/TaskMemFunctions.h"

namespace vx::qsa {

void* TaskMemAllocator::Allocate(std::size_t size) {
  // malloc(0) may return null, which would read as a failure.
  void* block = internal::CurrentTaskMemFunctions().allocate(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* TaskMemAllocator::Reallocate(void* block, std::size_t size) {
  void* moved = TryReallocate(block, size);
  // For size 0, null means the block was freed, not that the resize failed.
  if (moved == nullptr && size != 0) throw std::bad_alloc();
  return moved;
}

void* TaskMemAllocator::TryReallocate(void* block, std::size_t size) noexcept {
  if (size == 0) {
    Free(block);
    return nullptr;
  }
  return internal::CurrentTaskMemFunctions().reallocate(block, size);
}

void TaskMemAllocator::Free(void* block) noexcept {
  if (block != nullptr) internal::CurrentTaskMemFunctions().free(block);
}

}  // namespace vx::qsa
