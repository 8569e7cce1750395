// Starting the real glimara binary from a test: a home of its own with XDG
// folders inside it, a child process whose output goes to a file, and a
// poll on observed state instead of sleeps.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/sandbox.hpp"

extern char** environ;

namespace test_support {

inline const std::filesystem::path kGlimaraBinary =
    std::filesystem::path(GLIMARA_BINARY_DIR) / "launcher" / "glimara";

// Polls `done` until it holds or `limit` passes.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// Points HOME and the XDG folders into `home` (the data folder only when
// `with_data_home`) and writes settings that turn on the verbose log, so that
// the application's log file shows what it did.
inline void prepare_app_home(const std::filesystem::path& home, bool with_data_home = true) {
  namespace fs = std::filesystem;
  fs::create_directories(home / ".config" / "Glimara");
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  set_env("HOME", home.string());
  set_env("XDG_CONFIG_HOME", (home / ".config").string());
  if (with_data_home) set_env("XDG_DATA_HOME", (home / "data").string());
  set_env("XDG_STATE_HOME", (home / ".state").string());
  set_env("XDG_RUNTIME_DIR", (home / "run").string());
  std::FILE* f = std::fopen((home / ".config" / "Glimara" / "settings.json").c_str(), "w");
  std::fputs(R"({"advanced": {"verbose_log": true}})", f);
  std::fclose(f);
}

// The application's log file under a home made by prepare_app_home.
inline std::filesystem::path app_log_file(const std::filesystem::path& home) {
  return home / ".state" / "Glimara" / "glimara.log";
}

// How often `needle` stands in `text`.
inline size_t count_in(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// A running child of this process whose name is `name` (the kernel's short
// name, as in /proc/<pid>/stat), or -1; one that ended and waits to be
// reaped runs no more.
inline pid_t own_child_named(const std::string& name) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    // "pid (name) state ppid ...": the name may hold spaces and brackets.
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 > line.size()) continue;
    if (line.substr(open + 1, close - open - 1) != name) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = -1;
    rest >> state >> parent;
    if (parent == ::getpid() && state != 'Z') return static_cast<pid_t>(std::stol(pid));
  }
  return -1;
}

// A child process with its output in a file; stopped (SIGTERM, then SIGKILL)
// when still running at the end of the test.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::filesystem::path& output) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(); }

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && !status_; }
  // The wait status once the child has ended within `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    if (pid_ <= 0) return std::nullopt;
    wait_until(
        [&] {
          if (status_) return true;
          int st = 0;
          if (::waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
          return status_.has_value();
        },
        limit);
    return status_;
  }
  void stop() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGTERM);
      if (!wait(std::chrono::seconds(20))) {
        ::kill(pid_, SIGKILL);
        wait(std::chrono::seconds(20));
      }
    }
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Runs a tool to its end; its exit code (-1 when it did not exit normally)
// and output.
inline std::pair<int, std::string> run_tool(const std::vector<std::string>& args,
                                            const std::filesystem::path& output) {
  Child c(args, output);
  auto st = c.wait();
  const int code = st && WIFEXITED(*st) ? WEXITSTATUS(*st) : -1;
  return {code, read_file(output)};
}

// The X ids of the windows an xdotool search with `criteria` finds, in its
// order. xdotool gives up with an X error, finding nothing, when any window
// goes away while it walks the tree (a short-lived window of the program
// does), so such a search is asked again. `scratch` holds the tool's output.
inline std::vector<std::string> search_windows(const std::vector<std::string>& criteria,
                                               const std::filesystem::path& scratch) {
  std::vector<std::string> args{"xdotool", "search"};
  args.insert(args.end(), criteria.begin(), criteria.end());
  for (int attempt = 0; attempt < 50; ++attempt) {
    const std::string out = run_tool(args, scratch).second;
    if (out.find("X Error of failed request") != std::string::npos) continue;
    std::vector<std::string> ids;
    size_t at = 0;
    while (at < out.size()) {
      size_t end = out.find('\n', at);
      if (end == std::string::npos) end = out.size();
      const std::string line = out.substr(at, end - at);
      if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) ids.push_back(line);
      at = end + 1;
    }
    return ids;
  }
  return {};
}

// The X id of the visible top-level window titled `title` exactly, or none.
// `scratch` holds the tool's output.
inline std::optional<std::string> visible_window(const std::string& title,
                                                 const std::filesystem::path& scratch) {
  const std::vector<std::string> ids =
      search_windows({"--onlyvisible", "--name", "^" + title + "$"}, scratch);
  if (ids.empty()) return std::nullopt;
  return ids.front();
}

// A window's position and size in root coordinates: x, y, width, height.
inline std::optional<std::array<int, 4>> window_geometry(const std::string& window,
                                                         const std::filesystem::path& scratch) {
  auto [code, out] = run_tool({"xdotool", "getwindowgeometry", "--shell", window}, scratch);
  if (code != 0) return std::nullopt;
  std::array<int, 4> g{};
  const char* keys[] = {"X=", "Y=", "WIDTH=", "HEIGHT="};
  for (int i = 0; i < 4; ++i) {
    const size_t at = out.find(keys[i]);
    if (at == std::string::npos) return std::nullopt;
    g[i] = std::stoi(out.substr(at + std::string(keys[i]).size()));
  }
  return g;
}

}  // namespace test_support
