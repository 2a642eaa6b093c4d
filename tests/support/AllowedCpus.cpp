/*
 * Picks the lowest-numbered CPUs in the calling thread's affinity mask, scanning upward until
 * enough are chosen or none remain.
 */
#include "tests/support/AllowedCpus.h"

namespace vx::testing {

cpu_set_t FirstAllowedCpus(int count) {
  cpu_set_t allowed, chosen;
  CPU_ZERO(&allowed);
  CPU_ZERO(&chosen);
  sched_getaffinity(0, sizeof allowed, &allowed);
  for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&chosen) < count; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, &chosen);
  }
  return chosen;
}

}  // namespace vx::testing
