// Still capture of the whole display: capture_still against `xwd -root
// -silent` and against the X server's own read of the same pixels (one
// MIT-SHM GetImage into a segment, which no X client can do without), on the
// same server in the same run; one memcpy of a frame of the same size is
// printed beside them.
//
// The server's read is the floor that counts: on a virtual machine its copy
// of a 1080p screen alone takes 1.7 to 2.6x a warm memcpy, and reading those
// pixels back out of the segment, which the server's core has just written,
// costs a client about as much again. A still keeps its pixels, so it copies
// them once: read and copy one after the other would take twice the server's
// read, and asking for the screen in bands hides part of our copy behind the
// server's.
//
// Usage: bench_still_capture [runs]   (needs $DISPLAY; `make bench` provides it)
// Goal: under twice the server's own read, and faster than xwd.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/support/goals.hpp"
#include "capture/still.hpp"
#include "capture/x11/connection.hpp"
#include "capture/x11/grab.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Milliseconds of each of `runs` calls of `fn` (after one warm-up call).
std::vector<double> time_runs(int runs, const std::function<bool()>& fn) {
  if (!fn()) return {};
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    if (!fn()) return {};
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return ms;
}

// Runs xwd with an argument list, its image going to /dev/null.
bool run_xwd() {
  const char* argv[] = {"xwd", "-root", "-silent", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "xwd", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;

  auto first = orvel_capture::macos::snapshot::capture_still(orvel_capture::LiveSource::Display{0}, {});
  if (!first) {
    std::fprintf(stderr, "capture_still failed: %s\n", first.error().text().c_str());
    return 1;
  }
  const size_t bytes = first->bgra.size();

  // The floor is a memcpy of warm buffers, back to back: the best a copy of
  // the frame can do. The still then alternates with a memcpy, so that a
  // change of load on the machine shows in both; that interleaved memcpy
  // runs with cold caches and is printed for comparison only.
  std::vector<uint8_t> src(bytes, 1);
  std::vector<uint8_t> dst(bytes, 2);
  auto copy = [&] {
    std::memcpy(dst.data(), src.data(), bytes);
    return dst[bytes / 2] == 1;  // keeps the copy from being optimised away
  };
  const double floor_ms = median(time_runs(runs, copy));

  // The server's read: the whole root in one request, its reply awaited, the
  // pixels left where the server put them.
  auto conn = orvel_capture::x11::Connection::shared();
  if (!conn) {
    std::fprintf(stderr, "no X connection\n");
    return 1;
  }
  orvel_capture::x11::Grabber grabber(conn);
  const orvel_capture::x11::PixelRect root{0, 0, first->width, first->height};
  auto server_read = [&] {
    return grabber.grab_raw(conn->root(), conn->screen().root_depth, root).has_value();
  };
  if (!server_read() || !grabber.uses_shm()) {
    std::fprintf(stderr, "the X server does not share memory: its own read cannot be timed\n");
    return 1;
  }

  std::vector<double> cold_runs;
  std::vector<double> server_runs;
  std::vector<double> still_runs;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    if (!copy()) return 1;
    cold_runs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());

    start = Clock::now();
    if (!server_read()) return 1;
    server_runs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());

    start = Clock::now();
    auto still = orvel_capture::macos::snapshot::capture_still(orvel_capture::LiveSource::Display{0}, {});
    still_runs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!still) {
      std::fprintf(stderr, "capture_still failed: %s\n", still.error().text().c_str());
      return 1;
    }
  }
  const double cold_ms = median(cold_runs);
  const double server_ms = median(server_runs);
  const double still_ms = median(still_runs);

  const std::vector<double> xwd = time_runs(std::max(1, runs / 10), run_xwd);
  if (xwd.empty()) std::fprintf(stderr, "xwd did not run (package x11-apps)\n");
  const double xwd_ms = median(xwd);

  std::printf("still capture of a %ux%u display (%zu bytes), median of %d runs\n", first->width,
              first->height, bytes, runs);
  std::printf("%-28s %10s %12s\n", "what", "ms", "x floor");
  std::printf("%-28s %10.3f %12.2f\n", "memcpy, warm (floor)", floor_ms, 1.0);
  std::printf("%-28s %10.3f %12.2f\n", "memcpy, between stills", cold_ms, cold_ms / floor_ms);
  std::printf("%-28s %10.3f %12.2f\n", "server's read (SHM GetImage)", server_ms, server_ms / floor_ms);
  std::printf("%-28s %10.3f %12.2f\n", "capture_still", still_ms, still_ms / floor_ms);
  if (!xwd.empty()) std::printf("%-28s %10.3f %12.2f\n", "xwd -root -silent", xwd_ms, xwd_ms / floor_ms);
  bench_goal::report(still_ms < 2 * server_ms, "capture_still %.2fx the server's own read (< 2x)",
                     still_ms / server_ms);
  if (xwd.empty()) {
    bench_goal::unmeasured("capture_still faster than xwd (xwd did not run)");
  } else {
    bench_goal::report(still_ms < xwd_ms, "capture_still %.3f ms, faster than xwd's %.3f ms", still_ms,
                       xwd_ms);
  }
  return 0;
}
