// The C functions behind TaskMemAllocator, replaceable so that tests can make allocations fail.
#pragma once

#include <cstddef>

namespace vx::qsa::internal {

struct TaskMemFunctions {
  void* (*allocate)(std::size_t size);
  void* (*reallocate)(void* block, std::size_t size);
  void (*free)(void* block);
};

// The functions in use; malloc, realloc and free unless replaced.
const TaskMemFunctions& CurrentTaskMemFunctions() noexcept;

// Installs `functions` and returns the previous ones. Blocks must be freed by the functions
// that can free them, so replacements pass frees on to the C library.
// REQUIRES: no other thread uses TaskMemAllocator meanwhile.
TaskMemFunctions ReplaceTaskMemFunctions(const TaskMemFunctions& functions) noexcept;

}  // namespace vx::qsa::internal
