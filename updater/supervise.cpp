#include "updater/supervise.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <thread>

namespace orvel_updater::supervise {

namespace {

std::string read_text(const std::string& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  while (out.size() < 65536) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

bool write_replacing(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".new-" + std::to_string(::getpid());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok =
      ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

void set_status(const std::string& path, std::string_view from, std::string_view to) {
  std::string text = read_text(path);
  const std::string old = "\"status\": \"" + std::string(from) + "\"";
  const size_t at = text.find(old);
  if (at == std::string::npos) return;
  text.replace(at, old.size(), "\"status\": \"" + std::string(to) + "\"");
  write_replacing(path, text);
}

// Starts `<root>/current/bin/glimara` with no arguments; its process id, or -1.
pid_t start_current(const std::string& root) {
  const std::string program = root + "/current/bin/glimara";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    ::execv(program.c_str(), argv);
    ::_exit(127);
  }
  return pid;
}

bool alive(long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

}  // namespace

std::string status_of(std::string_view text) {
  const std::string_view key = "\"status\": \"";
  const size_t at = text.find(key);
  if (at == std::string_view::npos) return {};
  const size_t start = at + key.size();
  const size_t end = text.find('"', start);
  if (end == std::string_view::npos) return {};
  return std::string(text.substr(start, end - start));
}

bool switch_current(const std::string& root, const std::string& tree) {
  const std::string fresh = root + "/.current.new-" + std::to_string(::getpid());
  ::unlink(fresh.c_str());
  if (::symlink(tree.c_str(), fresh.c_str()) != 0) return false;
  if (::rename(fresh.c_str(), (root + "/current").c_str()) != 0) {
    ::unlink(fresh.c_str());
    return false;
  }
  return true;
}

Outcome finish_update(const HandOver& h) {
  using clock = std::chrono::steady_clock;
  constexpr auto kTick = std::chrono::milliseconds(50);
  // The old process quits through its own quit path; one that never goes
  // keeps the instance, so the new release is not started beside it.
  const auto quit_deadline = clock::now() + std::chrono::seconds(60);
  while (h.old_pid > 0 && alive(h.old_pid)) {
    if (clock::now() > quit_deadline) {
      switch_current(h.root, h.previous_tree);
      set_status(h.state_path, "pending", "rolled_back");
      return Outcome::Failed;
    }
    std::this_thread::sleep_for(kTick);
  }
  const pid_t child = start_current(h.root);
  bool failed = child < 0;
  bool exited = child < 0;
  std::optional<clock::time_point> launched_at;
  const auto launch_deadline = clock::now() + h.launch_limit;
  while (!failed) {
    const std::string status = status_of(read_text(h.state_path));
    if (status == "good") return Outcome::Launched;
    if (status == "launched" && !launched_at) launched_at = clock::now();
    int wait_status = 0;
    const pid_t got = ::waitpid(child, &wait_status, WNOHANG);
    if (got == child || (got < 0 && errno != EINTR)) {
      exited = true;
      // A release that launched and then quit cleanly (the user quit it)
      // did start; one that ended any other way did not.
      const std::string last = status_of(read_text(h.state_path));
      if (last == "good") return Outcome::Launched;
      if (last == "launched" && got == child && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) {
        set_status(h.state_path, "launched", "good");
        return Outcome::Launched;
      }
      failed = true;
      break;
    }
    const auto now = clock::now();
    if ((!launched_at && now > launch_deadline) || (launched_at && now > *launched_at + h.settle_limit)) {
      failed = true;  // hung before its launch was done, or after it
      break;
    }
    std::this_thread::sleep_for(kTick);
  }
  if (!exited) {
    ::kill(child, SIGTERM);
    for (int i = 0; i < 40 && ::waitpid(child, nullptr, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(kTick);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  if (!switch_current(h.root, h.previous_tree)) return Outcome::Failed;
  set_status(h.state_path, "pending", "rolled_back");
  set_status(h.state_path, "launched", "rolled_back");
  start_current(h.root);
  return Outcome::RolledBack;
}

}  // namespace orvel_updater::supervise
