// Processes of another user, for the checks that keep the instance's socket
// to its own user: they need root to become someone else.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "ui/shell/instance_wire.hpp"

namespace test_support {

// The user the tests become: nobody.
inline constexpr uid_t kOtherUser = 65534;

// A process of another user listening on `address` until ended (end_process);
// -1 when it could not.
inline pid_t listen_as_other_user(const std::string& address) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(90);
    const int fd = orvel_ui::single_instance::listen_on(address);
    (void)::write(ready[1], fd >= 0 ? "y" : "n", 1);
    ::pause();
    ::_exit(0);
  }
  char said = 0;
  const bool read = pid > 0 && ::read(ready[0], &said, 1) == 1;
  ::close(ready[0]);
  ::close(ready[1]);
  if (read && said == 'y') return pid;
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  return -1;
}

inline void end_process(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace test_support
