// What the recording benchmarks share: a child copy of the benchmark that
// animates a window at 60 fps (so every frame of a take differs), and the
// process's CPU time and the machine's load beside the figures.
#pragma once

#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

namespace bench_util {

inline std::atomic<bool> g_animator_stop{false};

// Draws `bars` moving bars in a 1600 x `height` window, 60 times a second,
// until SIGTERM. The child's whole work (the benchmark's "--animate").
inline int animate_bars(uint16_t height, int bars) {
  std::signal(SIGTERM, [](int) { g_animator_stop = true; });
  xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(conn)) return 1;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
  const xcb_window_t window = xcb_generate_id(conn);
  const uint32_t values[] = {0x202020, 1};
  xcb_create_window(conn, XCB_COPY_FROM_PARENT, window, screen->root, 160, 90, 1600, height, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(conn, window);
  const xcb_gcontext_t gc = xcb_generate_id(conn);
  xcb_create_gc(conn, gc, window, 0, nullptr);
  uint32_t frame = 0;
  auto next = std::chrono::steady_clock::now();
  while (!g_animator_stop) {
    xcb_clear_area(conn, 0, window, 0, 0, 0, 0);
    for (int bar = 0; bar < bars; ++bar) {
      const uint32_t colour = (frame * 0x010203u + static_cast<uint32_t>(bar) * 0x1f3f5fu) & 0xffffffu;
      xcb_change_gc(conn, gc, XCB_GC_FOREGROUND, &colour);
      const xcb_rectangle_t rect{static_cast<int16_t>((frame * (3 + bar)) % 1500),
                                 static_cast<int16_t>(bar * 75), 100, 60};
      xcb_poly_fill_rectangle(conn, window, gc, 1, &rect);
    }
    xcb_flush(conn);
    ++frame;
    next += std::chrono::microseconds(16'667);
    std::this_thread::sleep_until(next);
  }
  xcb_disconnect(conn);
  return 0;
}

// Starts this very program with "--animate" and gives its window half a
// second to come up; 0 (and a line on stderr) when it cannot.
inline pid_t start_animator() {
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 0;
  char animate_arg[] = "--animate";
  char* child_argv[] = {self, animate_arg, nullptr};
  pid_t animator = 0;
  if (posix_spawn(&animator, self, nullptr, nullptr, child_argv, environ) != 0) {
    std::fprintf(stderr, "animator did not start\n");
    return 0;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  return animator;
}

inline void stop_animator(pid_t animator) {
  kill(animator, SIGTERM);
  waitpid(animator, nullptr, 0);
}

inline double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The busy time, in seconds, of the cores this process may run on, whoever
// used them: pinned with its X server, that also counts the drawing the
// server does for the process's windows.
inline double cores_busy_seconds() {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  if (sched_getaffinity(0, sizeof mine, &mine) != 0) return 0;
  std::ifstream stat("/proc/stat");
  std::string line;
  unsigned long long ticks = 0;
  while (std::getline(stat, line)) {
    if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
    std::istringstream fields(line.substr(3));
    int cpu = -1;
    unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0;
    fields >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq;
    if (cpu >= 0 && cpu < CPU_SETSIZE && CPU_ISSET(cpu, &mine)) ticks += user + nice + system + irq + softirq;
  }
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The system's one-minute load average: figures taken on a busy machine drop
// frames for want of cores, not for anything the recording does.
inline double load_average() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

}  // namespace bench_util
