// How a benchmark states its goals: one line per goal, its figure and its
// bar, ending in "met" or "missed", so that `make bench` can list the misses
// of every benchmark in one place. A missed goal is a finding, not a failure
// of the program: a benchmark exits 0 whether its goals are met or not, and
// non-zero only when it could not measure at all.
#pragma once

#include <cstdarg>
#include <cstdio>

namespace bench_goal {

// Prints "goal: <text>: met" (or "missed") on a line of its own and returns
// `met`. `fmt` is a printf format for the figure and its bar.
[[gnu::format(printf, 2, 3)]] inline bool report(bool met, const char* fmt, ...) {
  std::va_list args;
  va_start(args, fmt);
  std::fputs("goal: ", stdout);
  std::vprintf(fmt, args);
  va_end(args);
  std::printf(": %s\n", met ? "met" : "missed");
  std::fflush(stdout);
  return met;
}

// A goal that could not be measured in this run (no display, a peer tool
// missing): said once, neither met nor missed.
[[gnu::format(printf, 1, 2)]] inline void unmeasured(const char* fmt, ...) {
  std::va_list args;
  va_start(args, fmt);
  std::fputs("goal not measured: ", stdout);
  std::vprintf(fmt, args);
  va_end(args);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace bench_goal
