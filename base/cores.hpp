// How many threads are worth running at once.
#pragma once

#include <sched.h>

#include <algorithm>
#include <thread>

namespace orvel_base {

// The cores this process may run on: fewer than the machine has when it is
// pinned to some (taskset, a container's cpuset), and threads beyond them
// only take turns. Inline, so that the modules loaded on first use, which
// link nothing of ours, share it too.
inline unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
  return std::max(std::thread::hardware_concurrency(), 1u);
}

}  // namespace orvel_base
