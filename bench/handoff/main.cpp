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
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Proc {
  pid_t pid = -1;
  int err = -1;  // read end of its standard error
};

Proc spawn(const std::vector<std::string>& args, const std::vector<std::string>& env_extra) {
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return {};
  std::vector<std::string> env_text(env_extra);
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 2);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  Proc p;
  if (posix_spawnp(&p.pid, argv[0], &fa, nullptr, argv.data(), env.data()) != 0) p.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  ::close(pipefd[1]);
  p.err = pipefd[0];
  return p;
}

// Reads `fd` into `seen` until `needle` appears in it; false after `limit`.
bool wait_for(int fd, std::string& seen, const std::string& needle, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  char buf[4096];
  while (seen.find(needle) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, int(left)) <= 0) continue;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    seen.append(buf, size_t(n));
  }
  return true;
}

std::vector<std::string> home_env(const fs::path& home) {
  fs::create_directories(home / ".config" / "Glimara");
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  std::ofstream(home / ".config" / "Glimara" / "settings.json") << R"({"advanced": {"verbose_log": true}})";
  return {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
          "XDG_DATA_HOME=" + (home / "data").string(), "XDG_STATE_HOME=" + (home / ".state").string(),
          "XDG_RUNTIME_DIR=" + (home / "run").string()};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "bench_handoff needs a display (run it under scripts/test-env.sh)\n");
    return 2;
  }
  const fs::path dir = bench_util::private_dir();
  // Another build's program may be measured beside this one.
  const char* other = std::getenv("GLIMARA_BENCH_EXE");
  const std::string exe = other && other[0] == '/' ? other : GLIMARA_EXE;
  {
    std::ifstream load("/proc/loadavg");
    std::string one;
    load >> one;
    std::printf("load average at start: %s on %u cores\n", one.c_str(), std::thread::hardware_concurrency());
  }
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
  std::printf(
      "exec to the instance holding the link: median %.1f ms, min %.1f ms, max %.1f ms over %d runs "
      "(goal < 15 ms)\n",
      median(held_ms), *std::min_element(held_ms.begin(), held_ms.end()),
      *std::max_element(held_ms.begin(), held_ms.end()), runs);
  std::printf("exec to the second process's exit: median %.1f ms, max %.1f ms\n", median(exit_ms),
              *std::max_element(exit_ms.begin(), exit_ms.end()));
  ::kill(instance.pid, SIGTERM);
  ::waitpid(instance.pid, nullptr, 0);
  fs::remove_all(dir);
  return 0;
}
