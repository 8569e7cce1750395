// A real Secret Service of the test's own: gnome-keyring-daemon on the
// test's private session bus (PrivateDesktop::start_bus), its keyrings in the
// test's home, unlocked with a password fed on its standard input, and ended
// with the test. Nothing of the user's keyring is reached. A test can make it
// answer late: held, the calls made to it wait on the bus until it is let go.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/sandbox.hpp"

extern char** environ;

namespace test_support {

class KeyringDaemon {
 public:
  // `folder` (the test's own) holds the daemon's log. Its runtime folder,
  // where it binds its control socket, is a short one of its own: a socket's
  // address holds 107 bytes, which a test's folder under a deep temp folder
  // can leave no room for. The session bus must be the test's already.
  explicit KeyringDaemon(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    const fs::path& runtime = runtime_.path();
    const fs::path password = folder / "keyring-password";
    write_all(password, "glimara-test");
    log_ = folder / "keyring.log";

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::string_view(*e).rfind("XDG_RUNTIME_DIR=", 0) != 0) env.emplace_back(*e);
    env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {"gnome-keyring-daemon", "--foreground", "--unlock",
                                     "--components=secrets"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, password.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, log_.c_str(), O_WRONLY | O_APPEND, 0600);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid_ < 0) {
      error_ = "gnome-keyring-daemon could not start";
      return;
    }
    // Ready once it owns the service's name on the bus.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      const auto owned = run_output({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                     "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                     "string:org.freedesktop.secrets"});
      if (owned && owned->find("true") != std::string::npos) {
        ready_ = true;
        return;
      }
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        error_ = "gnome-keyring-daemon ended at once: " + read_file(log_);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    error_ = "gnome-keyring-daemon never took the Secret Service's name: " + read_file(log_);
  }
  ~KeyringDaemon() {
    if (pid_ > 0) {
      if (held_) ::kill(pid_, SIGCONT);
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  KeyringDaemon(const KeyringDaemon&) = delete;
  KeyringDaemon& operator=(const KeyringDaemon&) = delete;

  bool ready() const { return ready_; }
  const std::string& error() const { return error_; }

  // Stops the daemon where it stands: what is sent to it waits, unanswered,
  // until `answer` (a keyring that is slow to unlock, a busy machine).
  void hold() {
    if (pid_ > 0 && !held_) held_ = ::kill(pid_, SIGSTOP) == 0;
  }
  // Lets it go: it answers what waited, in the order sent.
  void answer() {
    if (pid_ > 0 && held_) held_ = ::kill(pid_, SIGCONT) != 0;
  }
  // Ends it without a word, held or not: what waited is never answered.
  void vanish() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    held_ = false;
  }

  // What another client of the keyring (secret-tool) finds under the
  // application's attributes for `key`; none when there is no such item.
  static std::optional<std::string> lookup(const std::string& key) {
    auto out = run_output({"secret-tool", "lookup", "application", "glimara", "key", key});
    if (!out || out->empty()) return std::nullopt;
    return out;
  }

 private:
  static void write_all(const std::filesystem::path& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t n = ::write(fd, text.data(), text.size());
    ::close(fd);
  }

  TempDir runtime_{"keyring-run", TempDir::For::Sockets};
  pid_t pid_ = -1;
  bool held_ = false;
  bool ready_ = false;
  std::string error_;
  std::filesystem::path log_;
};

}  // namespace test_support
