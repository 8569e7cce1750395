// The cores a test pins itself to.
#pragma once

#include <sched.h>

namespace test_support {

// The lowest-numbered core of `cores` alone; empty when `cores` is.
inline cpu_set_t first_core_of(const cpu_set_t& cores) {
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &cores)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  return one;
}

}  // namespace test_support
