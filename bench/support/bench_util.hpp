// Small helpers the benchmark programs share.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace bench_util {

// Runs a program with an argument list (no shell) and waits for it; true when
// it exits with status 0.
inline bool run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A new private folder (mode 0700) under $XDG_RUNTIME_DIR or the temp folder;
// exits the program when none can be made.
inline std::filesystem::path private_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string pattern = (runtime != nullptr && *runtime != '\0' ? std::filesystem::path(runtime)
                                                                : std::filesystem::temp_directory_path()) /
                        "glimara-bench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(2);
  }
  return pattern;
}

// The cores this process may use, in order.
inline std::vector<int> allowed_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> out;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return out;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) out.push_back(c);
  return out;
}

// Pins the calling thread (and the threads it starts later) to `cores`.
inline bool pin_to(const std::vector<int>& cores) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cores) CPU_SET(c, &set);
  return !cores.empty() && sched_setaffinity(0, sizeof set, &set) == 0;
}

// Starts `args` (no shell) with its standard output and error appended to
// `output`; the pid, or -1 when it could not start.
inline pid_t spawn_logged(const std::vector<std::string>& args, const std::filesystem::path& output) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// The whole text of a file; empty when it cannot be read.
inline std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs a tool to its end with its output in `output`: whether it exited 0.
inline bool run_tool(const std::vector<std::string>& args, const std::filesystem::path& output) {
  const pid_t pid = spawn_logged(args, output);
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The visible window titled `title` exactly: its X id, or empty. `scratch`
// holds the search's output for the moment.
inline std::string visible_window(const std::string& title, const std::filesystem::path& scratch) {
  run_tool({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, scratch);
  std::string out = read_all(scratch);
  std::error_code ec;
  std::filesystem::remove(scratch, ec);
  return out.substr(0, out.find('\n'));
}

// Points HOME and the XDG folders (pictures included) into `home`, with the
// application's settings folder and a private runtime folder made.
inline void point_home_at(const std::filesystem::path& home) {
  namespace fs = std::filesystem;
  fs::create_directories(home / ".config" / "Glimara");
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_STATE_HOME", (home / ".state").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
  setenv("XDG_PICTURES_DIR", (home / "Pictures").c_str(), 1);
}

}  // namespace bench_util
