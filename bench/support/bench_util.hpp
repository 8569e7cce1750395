// Small helpers the benchmark programs share.
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

}  // namespace bench_util
