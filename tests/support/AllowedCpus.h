#pragma once
// The CPUs a test may pin a thread to.

#include <sched.h>

namespace vx::testing {

// The first `count` CPUs the calling thread may run on (fewer when it may run on fewer).
cpu_set_t FirstAllowedCpus(int count);

}  // namespace vx::testing
