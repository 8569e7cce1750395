// A private runtime folder for a test process's Qt application, which wants
// one and would otherwise make its own. Every test binary runs once per test,
// so a folder left behind by each would fill /tmp by the thousand in one run.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace test_support {

namespace runtime_dir_detail {

struct Made {
  pid_t owner = ::getpid();
  std::vector<std::string> paths;
};

// Never destroyed: the exit handler reads it after static destructors may
// have run.
inline Made& made() {
  static auto* m = new Made;
  return *m;
}

// A forked child that exits normally leaves the folders to the parent that
// made them and may still be using them.
inline void remove_made() {
  Made& m = made();
  if (::getpid() != m.owner) return;
  for (const std::string& path : m.paths) {
    // Most stay empty: one call removes them, with no walk of the folder
    // while the process is going.
    if (::rmdir(path.c_str()) == 0) continue;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
}

}  // namespace runtime_dir_detail

// Makes /tmp/glimara-<tag>-XXXXXX, sets it as XDG_RUNTIME_DIR and removes it
// when the process exits; an empty path when it could not be made. It sits in
// /tmp rather than TMPDIR: a session bus started for the test puts its socket
// there, and a socket's address must fit in 107 bytes however deep TMPDIR is.
inline std::string make_runtime_dir(const std::string& tag) {
  std::string pattern = "/tmp/glimara-" + tag + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  runtime_dir_detail::Made& m = runtime_dir_detail::made();
  if (m.paths.empty()) std::atexit(runtime_dir_detail::remove_made);
  m.paths.push_back(pattern);
  ::setenv("XDG_RUNTIME_DIR", pattern.c_str(), 1);
  return pattern;
}

}  // namespace test_support
