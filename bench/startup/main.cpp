// Start-up and idle cost of the running application.
//
// Usage: bench_startup [runs] [idle seconds]
//        bench_startup tray [runs]    (stage 4 alone)
// Run it with a display, e.g. under scripts/test-env.sh.
//
//  1. Ready time, `runs` times (10 by default): from the exec of glimara to
//     the line "---- app launched ----" on its standard error (verbose
//     logging on). By then the single-instance server listens and the key
//     bindings and hotkeys are applied. Goal: under 300 ms. Measured on the
//     second start of a home; the first start, which also installs the
//     desktop entry, is reported beside it.
//  2. Idle cost over `idle seconds` (30 by default) of one running instance,
//     two seconds after it is ready: resident memory (VmRSS), CPU ticks
//     (utime + stime of /proc/PID/stat) and wake-ups a second (voluntary and
//     involuntary context switches of every thread, /proc/PID/task/*/status).
//     Goal: under 60 MB, no ticks, fewer than 2 wake-ups a second, with the
//     bar shown and with it hidden.
//     Then again with the bar hidden (needs xdotool); then a second start
//     with a link: exec to its exit once it handed the link to the running
//     instance. Goal: under 1 s.
//  3. The same idle figures for Debian's flameshot daemon when it is
//     installed, measured beside it in the same run.
//  4. With a tray host (trayer) running: exec to the tray icon docked in it
//     (the window tree polled with xwininfo, a few ms apart), for glimara and
//     for flameshot in the same run, one start of each in turn so that a
//     change of the machine's load weighs on both alike. Goals: ours docks
//     within 50 ms, and no later than flameshot's (medians).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/bench_util.hpp"
#include "../support/goals.hpp"
#include "../support/process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bench_process::Clock;
using bench_process::home_env;
using bench_process::Proc;
using bench_process::spawn;
using bench_process::stop;

// Reads standard error until `needle` appears; false after `limit`.
bool wait_for_line(int fd, const std::string& needle, std::chrono::milliseconds limit) {
  std::string seen;
  return bench_process::wait_for(fd, seen, needle, limit);
}

// A "Name:   123 kB" field of /proc/PID/status in kB.
long status_kb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// Resident memory in kB.
long rss_kb(pid_t pid) { return status_kb(pid, "VmRSS"); }

// utime + stime in clock ticks, threads included.
long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

// Keeps draining a process's standard error so it never blocks on it.
void drain(int fd) {
  std::thread([fd] {
    char buf[4096];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
  }).detach();
}

// A thread's name (its comm), "?" once it is gone.
std::string thread_name(pid_t pid, long tid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/comm");
  std::string name;
  return std::getline(in, name) && !name.empty() ? name : "?";
}

// Context switches of each thread of the process, by thread id: each one is
// a wake-up (or a preemption) of that thread. A thread whose status cannot
// be read whole (it is ending) is left out of this reading.
std::map<long, long> switches(pid_t pid) {
  std::map<long, long> by_thread;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "status");
    std::string line;
    long n = 0;
    int fields = 0;
    while (std::getline(in, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        n += std::stol(line.substr(line.find(':') + 1));
        ++fields;
      }
    }
    if (fields == 2) by_thread[std::stol(task.path().filename().string())] = n;
  }
  return by_thread;
}

struct Wakeups {
  long total = 0;
  // By thread name, the threads of one name together.
  std::map<std::string, long> by_name;
  size_t threads_at_end = 0;
  // Threads that appeared during the measure.
  long new_threads = 0;
};

// Wake-ups of the process's threads over `seconds`. A thread that ends takes
// its counts with it (a sum over the threads at the end alone can fall below
// the one at the start, and read as a negative rate), so the threads are
// read every 100 ms and each one's growth is added up: a new thread counts
// all its switches (at least one), one that ends keeps what was seen of it.
// A thread that lives less than 100 ms may go unseen: the figure is a floor.
Wakeups wakeups_over(pid_t pid, std::chrono::seconds seconds) {
  std::map<long, long> last = switches(pid);
  std::map<long, std::string> names;
  for (const auto& [tid, n] : last) names[tid] = thread_name(pid, tid);
  Wakeups w;
  const auto until = Clock::now() + seconds;
  while (Clock::now() < until) {
    std::this_thread::sleep_for(100ms);
    std::map<long, long> now = switches(pid);
    for (const auto& [tid, n] : now) {
      const auto was = last.find(tid);
      long grew = 0;
      if (was == last.end()) {
        if (!names.contains(tid)) {
          names[tid] = thread_name(pid, tid);
          ++w.new_threads;
        }
        grew = std::max(n, 1L);
      } else {
        grew = std::max(n - was->second, 0L);
      }
      w.total += grew;
      if (grew > 0) w.by_name[names[tid]] += grew;
    }
    // Threads gone since keep their last reading in the sum; one missing
    // from a single reading only (its status read half) goes on from there.
    for (const auto& [tid, n] : now) last[tid] = n;
  }
  w.threads_at_end = switches(pid).size();
  return w;
}

struct Idle {
  long rss_start_kb = 0, rss_end_kb = 0, ticks = 0;
  double wakeups_per_s = 0;
  Wakeups wakeups;
  // The resident split: private memory, and pages of mapped files (the
  // shared libraries, shared with every other process that maps them).
  long anon_kb = 0, file_kb = 0;
};

Idle measure_idle(pid_t pid, int seconds) {
  std::this_thread::sleep_for(2s);
  Idle r;
  r.rss_start_kb = rss_kb(pid);
  const long t0 = cpu_ticks(pid);
  r.wakeups = wakeups_over(pid, std::chrono::seconds(seconds));
  r.wakeups_per_s = static_cast<double>(r.wakeups.total) / seconds;
  r.ticks = cpu_ticks(pid) - t0;
  r.rss_end_kb = rss_kb(pid);
  r.anon_kb = status_kb(pid, "RssAnon");
  r.file_kb = status_kb(pid, "RssFile");
  return r;
}

// Who woke, busiest first: "name 1.20/s" for each thread name that woke.
void print_wakers(const char* what, const Idle& r, int seconds) {
  std::vector<std::pair<long, std::string>> busiest;
  for (const auto& [name, n] : r.wakeups.by_name) busiest.emplace_back(n, name);
  std::sort(busiest.rbegin(), busiest.rend());
  std::printf("%s: %zu threads, %ld started while measured; wake-ups by thread:", what,
              r.wakeups.threads_at_end, r.wakeups.new_threads);
  for (const auto& [n, name] : busiest) std::printf(" %s %.2f/s;", name.c_str(), double(n) / seconds);
  std::printf("%s\n", busiest.empty() ? " none" : "");
}

// The window tree as xwininfo prints it.
std::string window_tree() {
  std::string out;
  if (std::FILE* p = ::popen("xwininfo -root -tree 2>/dev/null", "r")) {
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// Whether a window whose class names `name` sits inside trayer's panel
// (children are indented below their parent).
bool docked(const std::string& tree, const std::string& name) {
  size_t panel_indent = std::string::npos;
  size_t at = 0;
  while (at < tree.size()) {
    size_t end = tree.find('\n', at);
    if (end == std::string::npos) end = tree.size();
    const std::string line = tree.substr(at, end - at);
    at = end + 1;
    const size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos) continue;
    if (panel_indent != std::string::npos) {
      if (indent <= panel_indent)
        panel_indent = std::string::npos;
      else if (line.find("(\"" + name + "\"") != std::string::npos)
        return true;
    }
    if (line.find("(\"panel\" \"trayer\")") != std::string::npos) panel_indent = indent;
  }
  return false;
}

// The shared libraries a process has mapped: what its start loaded.
size_t libraries_mapped(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::vector<std::string> seen;
  std::string line;
  while (std::getline(maps, line)) {
    const auto slash = line.rfind('/');
    if (slash == std::string::npos || line.find(".so", slash) == std::string::npos) continue;
    std::string file = line.substr(slash + 1);
    if (std::find(seen.begin(), seen.end(), file) == seen.end()) seen.push_back(std::move(file));
  }
  return seen.size();
}

// How many libraries the last start of each program had mapped as its icon
// docked, by the program's name.
std::map<std::string, size_t>& libraries_at_dock() {
  static std::map<std::string, size_t> n;
  return n;
}

// Exec to the tray icon of `name` docked; none when it never docked within
// 30 s.
std::optional<double> time_to_tray(const std::vector<std::string>& args, const std::string& name,
                                   const std::vector<std::string>& env) {
  const auto t0 = Clock::now();
  Proc p = spawn(args, env);
  if (p.pid <= 0) return std::nullopt;
  drain(p.err);
  p.err = -1;
  std::optional<double> ms;
  while (Clock::now() - t0 < 30s) {
    if (docked(window_tree(), name)) {
      ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      libraries_at_dock()[name] = libraries_mapped(p.pid);
      break;
    }
  }
  stop(p);
  // The next start docks into an empty tray.
  const auto t1 = Clock::now();
  while (Clock::now() - t1 < 10s && docked(window_tree(), name)) std::this_thread::sleep_for(20ms);
  return ms;
}

double median_of(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// Median, min and max of `ms` (sorted here).
void print_tray(const char* who, std::vector<double> ms, int runs) {
  if (ms.empty()) {
    std::printf("%s: the tray icon never docked\n", who);
    return;
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%s exec to tray icon docked: median %.1f ms, min %.1f ms, max %.1f ms over %d runs\n", who,
              ms[ms.size() / 2], ms.front(), ms.back(), runs);
}

// Stage 4: both programs' starts to the tray icon docked, in turn. False when
// no tray host could be started.
bool measure_tray(const std::string& exe, const fs::path& dir, int runs) {
  Proc tray = spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                     "32", "--transparent", "false", "--SetDockType", "false", "--SetPartialStrut", "false"},
                    {});
  if (tray.pid <= 0 || ::waitpid(tray.pid, nullptr, WNOHANG) == tray.pid) {
    bench_goal::unmeasured("glimara's tray icon docked no later than flameshot's (trayer not installed)");
    return false;
  }
  drain(tray.err);
  tray.err = -1;
  std::this_thread::sleep_for(1s);
  const auto env = home_env(dir / "tray");
  const auto peer_env = home_env(dir / "tray-peer");
  // The first start installs the desktop entry; the peer's writes its config.
  (void)time_to_tray({exe}, "glimara", env);
  const bool peer_installed = time_to_tray({"flameshot"}, "flameshot", peer_env).has_value();
  std::vector<double> ours, peer;
  for (int i = 0; i < runs; ++i) {
    if (auto ms = time_to_tray({exe}, "glimara", env)) ours.push_back(*ms);
    if (!peer_installed) continue;
    if (auto ms = time_to_tray({"flameshot"}, "flameshot", peer_env)) peer.push_back(*ms);
  }
  print_tray("glimara", ours, runs);
  if (peer_installed) print_tray("flameshot", peer, runs);
  // Each library is opened, mapped and relocated before the icon can dock.
  for (const auto& [who, n] : libraries_at_dock())
    std::printf("%s: %zu shared libraries mapped when its icon docked\n", who.c_str(), n);
  stop(tray);
  if (!ours.empty())
    bench_goal::report(median_of(ours) < 50.0, "glimara's tray icon docked after %.1f ms median (< 50)",
                       median_of(ours));
  if (ours.empty() || peer.empty()) {
    bench_goal::unmeasured("glimara's tray icon docked no later than flameshot's (%s)",
                           ours.empty() ? "ours never docked" : "flameshot not installed or never docked");
    return true;
  }
  const double m = median_of(ours), p = median_of(peer);
  bench_goal::report(
      m <= p, "glimara's tray icon docked after %.1f ms median, flameshot's after %.1f ms (%.2fx, <= 1x)", m,
      p, m / p);
  return true;
}

// A desktop session has a session bus. Without one, libdbus starts a bus of
// its own for the display (dbus-launch) inside every start of every program
// measured here, which is no cost a user pays: the run gets a bus of its own
// unless one is reachable. Its address goes into this process's environment,
// which every program started here inherits.
Proc session_bus() {
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && a[0]) return {};
  Proc bus = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=2"}, {});
  std::string seen;
  if (bus.pid <= 0 || !bench_process::wait_for(bus.err, seen, "\n", 10s)) {
    std::printf("session bus: dbus-daemon did not start, programs start their own\n");
    stop(bus);
    return {};
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", seen.substr(0, seen.find('\n')).c_str(), 1);
  drain(bus.err);
  bus.err = -1;
  return bus;
}

}  // namespace

int main(int argc, char** argv) {
  const bool tray_only = argc > 1 && std::string(argv[1]) == "tray";
  if (tray_only) --argc, ++argv;
  const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
  const int idle_seconds = argc > 2 ? std::atoi(argv[2]) : 30;
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "bench_startup needs a display (run it under scripts/test-env.sh)\n");
    return 2;
  }
  const fs::path dir = bench_util::private_dir();
  // Another build's program may be measured beside this one.
  const std::string exe = bench_process::exe(GLIMARA_EXE);
  bench_process::print_load();
  // Ended on every way out of main, early returns too.
  struct Stopped {
    Proc p;
    ~Stopped() { stop(p); }
  } bus{session_bus()};
  if (tray_only) {
    measure_tray(exe, dir, runs);
    fs::remove_all(dir);
    return 0;
  }

  // Each home is started twice: the first start also installs the desktop
  // entry and the link handlers (a one-off per user); the second is the
  // start of every day.
  std::vector<double> first_ms, ready_ms;
  for (int i = 0; i < runs; ++i) {
    const auto env = home_env(dir / ("run" + std::to_string(i)));
    for (std::vector<double>* figures : {&first_ms, &ready_ms}) {
      const auto t0 = Clock::now();
      Proc p = spawn({exe}, env);
      const bool ok = p.pid > 0 && wait_for_line(p.err, "---- app launched ----", 30s);
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      stop(p);
      if (!ok) {
        std::fprintf(stderr, "run %d: glimara did not report ready\n", i);
        return 1;
      }
      figures->push_back(ms);
    }
  }
  std::sort(first_ms.begin(), first_ms.end());
  std::sort(ready_ms.begin(), ready_ms.end());
  bench_goal::report(
      ready_ms[ready_ms.size() / 2] < 300.0,
      "glimara ready (exec to listening, hotkeys applied): median %.1f ms, min %.1f ms, max %.1f "
      "ms over %d runs (< 300 ms)",
      ready_ms[ready_ms.size() / 2], ready_ms.front(), ready_ms.back(), runs);
  std::printf(
      "glimara first start in a new home (desktop entry installed too): median %.1f ms, max %.1f ms\n",
      first_ms[first_ms.size() / 2], first_ms.back());

  {
    Proc p = spawn({exe}, home_env(dir / "idle"));
    if (p.pid <= 0 || !wait_for_line(p.err, "---- app launched ----", 30s)) {
      std::fprintf(stderr, "idle: glimara did not report ready\n");
      return 1;
    }
    drain(p.err);
    p.err = -1;
    const Idle r = measure_idle(p.pid, idle_seconds);
    std::printf(
        "glimara idle over %d s: resident at the start %.1f MB; private %.1f MB, mapped files %.1f MB\n",
        idle_seconds, r.rss_start_kb / 1024.0, r.anon_kb / 1024.0, r.file_kb / 1024.0);
    bench_goal::report(r.rss_end_kb < 60 * 1024,
                       "glimara idle with the bar shown: resident %.1f MB (< 60 MB)", r.rss_end_kb / 1024.0);
    bench_goal::report(r.ticks == 0, "glimara idle with the bar shown: CPU %ld ticks over %d s (0)", r.ticks,
                       idle_seconds);
    bench_goal::report(r.wakeups_per_s < 2.0, "glimara idle with the bar shown: %.2f wake-ups/s (< 2)",
                       r.wakeups_per_s);
    print_wakers("glimara idle with the bar shown", r, idle_seconds);

    // The same instance with its bar put away (the hide shortcut, Ctrl+H, on
    // the bar), as it sits in the tray most of the day.
    // Measured only once no window of it shows any more.
    const std::string visible =
        "xdotool search --onlyvisible --pid " + std::to_string(p.pid) + " 2>/dev/null";
    const std::string hide =
        "w=$(" + visible +
        " | head -1) && [ -n \"$w\" ] && xdotool windowfocus --sync $w key ctrl+h >/dev/null "
        "2>&1";
    bool hidden = false;
    if (std::system(hide.c_str()) == 0) {
      for (const auto t0 = Clock::now(); !hidden && Clock::now() - t0 < 10s;) {
        // xdotool search ends with 1 when it finds no window.
        hidden = std::system((visible + " >/dev/null").c_str()) != 0;
        if (!hidden) std::this_thread::sleep_for(100ms);
      }
    }
    if (hidden) {
      const Idle h = measure_idle(p.pid, idle_seconds);
      std::printf("glimara idle with the bar hidden over %d s: resident %.1f MB, CPU %ld ticks\n",
                  idle_seconds, h.rss_end_kb / 1024.0, h.ticks);
      bench_goal::report(h.wakeups_per_s < 2.0, "glimara idle with the bar hidden: %.2f wake-ups/s (< 2)",
                         h.wakeups_per_s);
      print_wakers("glimara idle with the bar hidden", h, idle_seconds);
    } else {
      bench_goal::unmeasured(
          "glimara idle with the bar hidden under 2 wake-ups/s (needs xdotool, and the "
          "bar to hide on Ctrl+H)");
    }

    // A second start with a link, as the desktop runs it: exec to exit once
    // it has handed the link to the running instance (a link that names no
    // command, so the instance only logs it).
    std::vector<double> handoff_ms;
    for (int i = 0; i < runs; ++i) {
      const auto t0 = Clock::now();
      Proc second = spawn({exe, "glimara://bench-noop"}, home_env(dir / "idle"));
      int status = -1;
      if (second.pid > 0) ::waitpid(second.pid, &status, 0);
      handoff_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      if (second.err >= 0) ::close(second.err);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "handoff run %d: the second process did not end with 0\n", i);
        stop(p);
        return 1;
      }
    }
    std::sort(handoff_ms.begin(), handoff_ms.end());
    bench_goal::report(
        handoff_ms[handoff_ms.size() / 2] < 1000.0,
        "second start handed off (exec to exit 0): median %.1f ms, max %.1f ms over %d runs (< "
        "1000 ms)",
        handoff_ms[handoff_ms.size() / 2], handoff_ms.back(), runs);
    stop(p);
  }

  Proc f = spawn({"flameshot"}, home_env(dir / "peer"));
  if (f.pid <= 0 || ::waitpid(f.pid, nullptr, WNOHANG) == f.pid) {
    std::printf("flameshot: not installed, no comparison\n");
  } else {
    drain(f.err);
    f.err = -1;
    const Idle r = measure_idle(f.pid, idle_seconds);
    std::printf(
        "flameshot daemon idle over %d s: resident %.1f MB (private %.1f MB, mapped files %.1f MB), "
        "CPU %ld ticks, %.2f wake-ups/s\n",
        idle_seconds, r.rss_end_kb / 1024.0, r.anon_kb / 1024.0, r.file_kb / 1024.0, r.ticks,
        r.wakeups_per_s);
    stop(f);
  }
  // Start-up to the tray icon docked, both programs in the same run.
  measure_tray(exe, dir, runs);
  fs::remove_all(dir);
  return 0;
}
