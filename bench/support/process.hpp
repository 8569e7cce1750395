// Starting the application under a benchmark and reading what it says: the
// process-timing helpers that the start-up and hand-off benchmarks share.
#pragma once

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

extern char** environ;

namespace bench_process {

using Clock = std::chrono::steady_clock;

// A started program.
struct Proc {
  pid_t pid = -1;
  int err = -1;  // read end of its standard error
};

// Starts `args` (no shell) with `env_extra` ahead of this process's
// environment, its standard error on a pipe and its standard output on
// /dev/null. The pid is -1 when it could not start.
inline Proc spawn(const std::vector<std::string>& args, const std::vector<std::string>& env_extra) {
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

// Reads `fd` into `seen` until `needle` appears in it; false after `limit`
// or when the writer closed it.
inline bool wait_for(int fd, std::string& seen, const std::string& needle, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  char buf[4096];
  while (seen.find(needle) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    seen.append(buf, static_cast<size_t>(n));
  }
  return true;
}

// Asks the program to end (SIGTERM), kills it after 2 s, and closes its pipe.
inline void stop(Proc& p) {
  using namespace std::chrono_literals;
  if (p.pid > 0) {
    ::kill(p.pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(p.pid, nullptr, WNOHANG) == p.pid) {
        p.pid = -1;
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    if (p.pid > 0) {
      ::kill(p.pid, SIGKILL);
      ::waitpid(p.pid, nullptr, 0);
    }
  }
  if (p.err >= 0) ::close(p.err);
  p = {};
}

// A home of its own for the application, with verbose logging on (the
// benchmarks read its log lines); the environment that points at it.
inline std::vector<std::string> home_env(const std::filesystem::path& home) {
  std::filesystem::create_directories(home / ".config" / "Glimara");
  std::filesystem::create_directories(home / "run");
  std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
  std::ofstream(home / ".config" / "Glimara" / "settings.json") << R"({"advanced": {"verbose_log": true}})";
  return {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
          "XDG_DATA_HOME=" + (home / "data").string(), "XDG_STATE_HOME=" + (home / ".state").string(),
          "XDG_RUNTIME_DIR=" + (home / "run").string()};
}

// The program to measure: this build's, or another build's named by
// GLIMARA_BENCH_EXE (an absolute path) to be measured beside it.
inline std::string exe(const char* built) {
  const char* other = std::getenv("GLIMARA_BENCH_EXE");
  return other && other[0] == '/' ? other : built;
}

// Figures from a busy machine read very differently: says how busy it is.
inline void print_load() {
  std::ifstream load("/proc/loadavg");
  std::string one;
  load >> one;
  std::printf("load average at start: %s on %u cores\n", one.c_str(), std::thread::hardware_concurrency());
}

inline double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace bench_process
