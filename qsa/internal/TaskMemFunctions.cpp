/*
 * Holds the one process-wide table of allocation functions, which starts with the C library's and
 * is swapped without any locking.
 */
#include "qsa/internal/TaskMemFunctions.h"

#include <cstdlib>
#include <utility>

namespace vx::qsa::internal {
namespace {

TaskMemFunctions current = {&std::malloc, &std::realloc, &std::free};

}  // namespace

const TaskMemFunctions& CurrentTaskMemFunctions() noexcept {
  return current;
}

TaskMemFunctions ReplaceTaskMemFunctions(const TaskMemFunctions& functions) noexcept {
  return std::exchange(current, functions);
}

}  // namespace vx::qsa::internal
