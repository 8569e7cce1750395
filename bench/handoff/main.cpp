// A link handed to the running instance, as the desktop's xdg-open runs it.
//
// Usage: bench_handoff [runs]
// Run it with a display, e.g. under scripts/test-env.sh.
//
// One instance runs (verbose log on its standard error). Each run starts
// `glimara glimara://bench-noop-N` and times, from the exec:
//  - the instance holding the link: its line "url scheme: open ..." read
//    from its standard error (goal: under 15 ms);
//  - the second process's exit with status 0 once the instance answered.
// It also says which libraries the second process maps (the front maps no
// GUI library).
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
using bench_process::median;
using bench_process::Proc;
using bench_process::spawn;
using bench_process::wait_for;

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "bench_handoff needs a display (run it under scripts/test-env.sh)\n");
    return 2;
  }
  const fs::path dir = bench_util::private_dir();
  // Another build's program may be measured beside this one.
  const std::string exe = bench_process::exe(GLIMARA_EXE);
  bench_process::print_load();
  const auto env = home_env(dir / "home");
  Proc instance = spawn({exe}, env);
  std::string seen;
  if (instance.pid <= 0 || !wait_for(instance.err, seen, "---- app launched ----", 30s)) {
    std::fprintf(stderr, "the instance did not report ready\n");
    return 1;
  }
  std::this_thread::sleep_for(1s);

  {
    // What a second process maps: the front's libraries, read while it waits
    // for the instance (a stopped instance makes it wait).
    ::kill(instance.pid, SIGSTOP);
    Proc second = spawn({exe, "glimara://bench-maps"}, env);
    std::this_thread::sleep_for(300ms);
    std::ifstream maps("/proc/" + std::to_string(second.pid) + "/maps");
    std::string line;
    std::vector<std::string> libs;
    while (std::getline(maps, line)) {
      const size_t slash = line.find('/');
      if (slash == std::string::npos || line.find(".so") == std::string::npos) continue;
      const std::string path = line.substr(slash);
      if (std::find(libs.begin(), libs.end(), path) == libs.end()) libs.push_back(path);
    }
    ::kill(instance.pid, SIGCONT);
    ::waitpid(second.pid, nullptr, 0);
    ::close(second.err);
    const bool gui = std::any_of(libs.begin(), libs.end(), [](const std::string& l) {
      return l.find("libQt6Gui") != std::string::npos;
    });
    std::printf("second process maps %zu shared libraries while it hands over (Qt GUI among them: %s)\n",
                libs.size(), gui ? "yes" : "no");
    seen.clear();
    wait_for(instance.err, seen, "url scheme: open glimara://bench-maps", 10s);
  }

  std::vector<double> held_ms, exit_ms;
  for (int i = 0; i < runs; ++i) {
    const std::string link = "glimara://bench-noop-" + std::to_string(i);
    seen.clear();
    const auto t0 = Clock::now();
    Proc second = spawn({exe, link}, env);
    if (!wait_for(instance.err, seen, "url scheme: open " + link + "\n", 10s)) {
      std::fprintf(stderr, "run %d: the instance never logged the link\n", i);
      return 1;
    }
    held_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    int status = -1;
    ::waitpid(second.pid, &status, 0);
    exit_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    ::close(second.err);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "run %d: the second process did not end with 0\n", i);
      return 1;
    }
    std::this_thread::sleep_for(50ms);
  }
  bench_goal::report(
      median(held_ms) < 15.0,
      "exec to the instance holding the link: median %.1f ms, min %.1f ms, max %.1f ms over %d "
      "runs (< 15 ms)",
      median(held_ms), *std::min_element(held_ms.begin(), held_ms.end()),
      *std::max_element(held_ms.begin(), held_ms.end()), runs);
  std::printf("exec to the second process's exit: median %.1f ms, max %.1f ms\n", median(exit_ms),
              *std::max_element(exit_ms.begin(), exit_ms.end()));
  ::kill(instance.pid, SIGTERM);
  ::waitpid(instance.pid, nullptr, 0);
  fs::remove_all(dir);
  return 0;
}
