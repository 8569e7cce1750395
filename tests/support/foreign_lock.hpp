// Another program holding the screenshot history's lock: a child process
// takes flock on the folder, as every copy of the program does, and keeps it
// until the object lets go or goes.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace test_support {

class ForeignHistoryLock {
 public:
  explicit ForeignHistoryLock(const std::filesystem::path& folder) {
    int ready[2], release[2];
    if (::pipe(ready) != 0) return;
    if (::pipe(release) != 0) {
      ::close(ready[0]);
      ::close(ready[1]);
      return;
    }
    child_ = ::fork();
    if (child_ == 0) {
      // A thread of the test may hold the history's lock at this moment (a
      // writer finishing): the copy of its descriptor this child got would
      // hold that lock against the child's own flock for ever.
      for (int fd = 3; fd < 1024; ++fd)
        if (fd != ready[1] && fd != release[0]) ::close(fd);
      const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
      const char ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
      (void)::write(ready[1], &ok, 1);
      char c;
      (void)::read(release[0], &c, 1);  // until the test closes its end
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char ok = 0;
    held_ = child_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 'y';
    ::close(ready[0]);
  }
  ForeignHistoryLock(const ForeignHistoryLock&) = delete;
  ForeignHistoryLock& operator=(const ForeignHistoryLock&) = delete;
  ~ForeignHistoryLock() { let_go(); }

  bool held() const { return held_; }
  void let_go() {
    if (release_ >= 0) ::close(release_);
    release_ = -1;
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
    child_ = -1;
  }

 private:
  pid_t child_ = -1;
  int release_ = -1;
  bool held_ = false;
};

}  // namespace test_support
